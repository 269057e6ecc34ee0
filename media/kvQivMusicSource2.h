// The show's music as the player sees it: a Music object of the project
// (tracks of items with cross-fades, pauses, fades and volumes, and a
// slide's voice-over comment) laid out on one time line as composite mix
// descriptions.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/kvIni.h"
#include "core/sxTypes.h"
#include "show/container/kvQivSource2.h"

// One video sound that joins a slide's comment.
struct TLinkedAudioItem {
  UnicodeString FileName;
  int32_t Start = 0;      // on the comment's time line, ms
  int32_t FileStart = 0;  // inside the file, ms
  int32_t Duration = 0;   // ms
  float Volume = 1.0f;
};

class TMixLayout;

// The keys of a music item or a comment, read once. Texts stay the keys of
// the tree being read (null when absent): a GUID is only compared, and a
// name or curve is decoded once the item is laid out.
struct TMusicItemKeys {
  const TIniItem* FileName = nullptr;
  const TIniItem* Guid = nullptr;
  const TIniItem* VolumeParams = nullptr;
  int32_t StartTime = 0;
  int32_t Duration = 0;
  int32_t CrossMode = 0;
  int32_t Cross = 0;
  int32_t Pause = 0;
  int32_t FadeIn = 0;
  int32_t FadeOut = 0;
  int32_t Volume = 100;  // percent
};

// Slides by the GUIDs of the items linked to them, found by a GUID's text
// without a copy of it.
struct TTextHash {
  using is_transparent = void;
  size_t operator()(UnicodeStringView text) const { return std::hash<UnicodeStringView>{}(text); }
};
using TLinkedSlides = std::unordered_map<UnicodeString, int32_t, TTextHash, std::equal_to<>>;

class TMusicOptionsReader : public TRefObject {
 public:
  // Reads the slides' sync positions (never decreasing) and the items
  // linked to slides from the project; without one nothing is linked.
  void Create(TIniFile* project);

  // Builds the music and the comment descriptions of a Music object (or
  // of none).
  void Read(TIniList* music, const std::vector<TLinkedAudioItem>& linked);

  int32_t SlideSpan = 0;  // ms, 0: a comment is not limited to its slide

  UnicodeString MusicText;
  int32_t MusicDuration = 0;
  bool Repeat = false;
  UnicodeString CommentText;
  int32_t CommentDuration = 0;

  std::vector<int32_t> SyncPositions;
  TLinkedSlides LinkedSlides;

 private:
  struct TEntry {
    bool IsItem = false;  // else a track marker
    TMusicItemKeys Keys;
    int32_t LinkedStart = -1;
    int32_t Limit = INT32_MAX;
  };
  void WalkTracks(TIniList* list, std::vector<TEntry>& entries, TIniObject*& comment);
  int32_t LinkedStart(const TMusicItemKeys& item) const;
  void LayOutTrack(TMixLayout& mix, std::span<TEntry> track, int32_t& longest);
  void ReadComment(TIniObject* comment, const std::vector<TLinkedAudioItem>& linked);
};

// Maps every "{...}" at the start of text, one after another, to the slide.
void ParseLinkedAudio(TLinkedSlides& map, int32_t slideIndex, UnicodeStringView text);

// "1" is true, "0" false, anything else the default.
bool MusicBool(const TIniItem* key, bool defaultValue);

// The sounds of the videos a slide section places, on the slide's comment
// time line: clips of "Tracks" that begin on this slide, other videos cut
// to the slide's time and its outgoing transition. Muted, sped-up and GIF
// videos give none.
std::vector<TLinkedAudioItem> CollectLinkedVideoAudio(TIniFile* project, TQivSource* source, TIniList* slideSection);

// One file of a play list on the list's own time axis (ms).
struct TPlayEntry {
  UnicodeString FileName;
  double Start = 0;
  double FileStart = 0;  // position inside the file
  double Duration = 0;
};

// Files one after another; a repeating list continues cyclically after its
// total.
class TPlayList : public TRefObject {
 public:
  void Create(bool repeat);

  int32_t Add(TPlayEntry entry);
  // Appends the file at the current total, from its start.
  int32_t AddFile(UnicodeString fileName, double duration);
  void Clear();
  // Entry index mod count, moved by whole totals (index 0 or more); an
  // empty list gives an empty entry.
  TPlayEntry GetItem(int32_t index) const;
  int32_t Count() const { return int32_t(Entries.size()); }

  double Total = 0;  // the largest start + duration
  bool Repeat = false;

 private:
  std::vector<TPlayEntry> Entries;
};

// A slide's times and its voice-over comment (a mix description).
class TSlideMusicInfo : public TRefObject {
 public:
  TTransitionSpan Marks;  // Start and Stop are the slide's own
  UnicodeString Comment;
  double CommentStart = 0;
  double CommentDuration = 0;
};

// The show's music as the player sees it, read once: the main play list and
// every slide's comment.
class TQivMusicSource : public TRefObject {
 public:
  // A null source is an assertion failure.
  void Create(TQivSource* source);

  int32_t SlideCount() const { return int32_t(Slides.size()); }
  TSlideMusicInfo* GetSlide(int32_t index) const { return Slides[size_t(index)].get(); }
  double ShowLength() const { return Source->ShowLength; }

  TRef<TQivSource> Source;
  bool Enabled = false;
  bool SyncMode = false;
  bool NotFullyPlay = true;
  std::vector<TRef<TSlideMusicInfo>> Slides;
  TRef<TPlayList> MainList;

 protected:
  void Dispose() override;

 private:
  void ReadSlides();
};
