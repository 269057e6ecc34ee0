// The show's music as the player sees it: a Music object of the project
// (tracks of items with cross-fades, pauses, fades and volumes, and a
// slide's voice-over comment) laid out on one time line as composite mix
// descriptions.
#pragma once

#include <climits>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/kvIni.h"
#include "core/sxTypes.h"

// One video sound that joins a slide's comment.
struct TLinkedAudioItem {
  UnicodeString FileName;
  int32_t Start = 0;      // on the comment's time line, ms
  int32_t FileStart = 0;  // inside the file, ms
  int32_t Duration = 0;   // ms
  float Volume = 1.0f;
};

class TCompositeParams;
class TCompositeItem;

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
  std::unordered_map<UnicodeString, int32_t> LinkedSlides;

 private:
  struct TEntry {
    TIniObject* Item = nullptr;  // null: a track marker
    int32_t LinkedStart = -1;
    int32_t Limit = INT32_MAX;
  };
  void WalkTracks(TIniList* list, std::vector<TEntry>& entries, TIniObject*& comment);
  int32_t LinkedStart(TIniObject* item) const;
  void LayOutTrack(TCompositeParams* mix, std::vector<TEntry>& track, int32_t& longest);
  void ReadComment(TIniObject* comment, const std::vector<TLinkedAudioItem>& linked);
};

// Maps every "{...}" at the start of text, one after another, to the slide.
void ParseLinkedAudio(std::unordered_map<UnicodeString, int32_t>& map, int32_t slideIndex, UnicodeStringView text);

// "1" is true, "0" false, anything else the default.
bool MusicBool(TIniItem* key, bool defaultValue);
