#include "media/kvQivMusicSource2.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string_view>

#include "core/kvCaseFolding.h"
#include "core/kvLogCap.h"
#include "core/kvStringUtils.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "core/sxLog.h"
#include "media/CompositeDecoder.h"
#include "media/QivVideoObject.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/container/kvQivSlideRandom.h"

namespace {
constexpr const char* KvQivMusicSource2Unit = "kvQivMusicSource2";

bool IsAscii(std::span<const uint8_t> bytes) {
  for (uint8_t c : bytes)
    if (c >= 0x80) return false;
  return true;
}

// True when the ASCII bytes are the name (letters only) in any letter case:
// a letter matches itself with bit 5 either way.
bool SameLetters(std::span<const uint8_t> bytes, std::string_view letters) {
  if (bytes.size() != letters.size()) return false;
  for (size_t i = 0; i < letters.size(); ++i)
    if ((bytes[i] | 0x20) != (uint8_t(letters[i]) | 0x20)) return false;
  return true;
}

// A key name or type name compared with one of ours in any case, as
// CompareText does; ASCII text is compared in place, and only other text
// (which may still fold onto the name) takes the general comparison.
bool SameName(const TByteString& text, std::string_view letters) {
  std::span<const uint8_t> bytes = text.Span();
  return IsAscii(bytes) ? SameLetters(bytes, letters) : text.CompareText(AsciiToUnicode(letters)) == 0;
}

bool IsObjectOfType(TIniItem* item, std::string_view typeName, TIniObject*& obj) {
  obj = dynamic_cast<TIniObject*>(item);
  return obj && SameName(obj->GetRawValue(), typeName);
}

// The index of the name (letters only) the key name matches in any case, as
// CompareText does, else -1; Expected is tried first. ASCII names are
// compared in place; only other names (which may still fold onto one of
// ours) take the general comparison.
int32_t NameIndex(const TByteString& name, std::span<const std::string_view> names, size_t expected) {
  std::span<const uint8_t> bytes = name.Span();
  if (expected < names.size() && SameLetters(bytes, names[expected])) return int32_t(expected);
  for (size_t i = 0; i < names.size(); ++i)
    if (SameLetters(bytes, names[i])) return int32_t(i);
  if (IsAscii(bytes)) return -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (name.CompareText(AsciiToUnicode(names[i])) == 0) return int32_t(i);
  return -1;
}

// One pass over a list's keys instead of a look-up per name: the last key
// of each name, as a look-up by name finds it (null when none). Keys are
// mostly saved in the order of Names, so the name after the last match is
// tried first.
template <size_t N>
std::array<const TIniItem*, N> FindKeys(TIniList* list, const std::array<std::string_view, N>& names) {
  std::array<const TIniItem*, N> keys{};
  size_t expected = 0;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniItem* key = list->GetItem(i);
    if (!key->IsKey()) continue;
    int32_t index = NameIndex(key->GetNameBytes(), names, expected);
    if (index < 0) continue;
    keys[size_t(index)] = key;
    expected = size_t(index) + 1;
  }
  return keys;
}

// A number key: plain decimal digits (nearly every value) without the
// general parser, which reads them alike.
int32_t IntValue(const TIniItem* key, int32_t defaultValue) {
  if (!key) return defaultValue;
  std::span<const uint8_t> bytes = key->GetRawValue().Span();
  if (bytes.empty() || bytes.size() > 9) return key->GetInt(defaultValue);
  int32_t value = 0;
  for (uint8_t c : bytes) {
    if (c < '0' || c > '9') return key->GetInt(defaultValue);
    value = value * 10 + (c - '0');
  }
  return value;
}

// Keys in the order a project saves them.
enum {
  kGuid,
  kItemFileName,
  kStartTime,
  kItemDuration,
  kCrossMode,
  kCross,
  kPause,
  kFadeIn,
  kFadeOut,
  kVolume,
  kVolumeParams,
  ItemKeyCount
};
constexpr std::array<std::string_view, ItemKeyCount> ItemKeyNames = {"GUID",      "FileName", "StartTime",   "Duration",
                                                                     "CrossMode", "Cross",    "Pause",       "FadeIn",
                                                                     "FadeOut",   "Volume",   "VolumeParams"};

TMusicItemKeys ReadItemKeys(TIniList* source) {
  std::array<const TIniItem*, ItemKeyCount> found = FindKeys(source, ItemKeyNames);
  TMusicItemKeys keys;
  keys.FileName = found[kItemFileName];
  keys.Guid = found[kGuid];
  keys.VolumeParams = found[kVolumeParams];
  keys.StartTime = IntValue(found[kStartTime], 0);
  keys.Duration = IntValue(found[kItemDuration], 0);
  keys.CrossMode = IntValue(found[kCrossMode], 0);
  keys.Cross = IntValue(found[kCross], 0);
  keys.Pause = IntValue(found[kPause], 0);
  keys.FadeIn = IntValue(found[kFadeIn], 0);
  keys.FadeOut = IntValue(found[kFadeOut], 0);
  keys.Volume = IntValue(found[kVolume], 100);
  return keys;
}

}  // namespace

// A mix description laid out as plain records and written in one go: a
// timeline of thousands of items makes no item or envelope objects. Points
// always go to the last envelope of the last item.
class TMixLayout {
 public:
  struct TItem {
    UnicodeString FileName;
    int32_t TimeLine = 0;
    int32_t BeginTime = 0;
    int32_t Duration = 0;
    size_t FirstPoint = 0;
    size_t FirstEnvelope = 0;
  };

  void Reserve(size_t items) {
    Items.reserve(items);
    Points.reserve(items * 8);
    Sizes.reserve(items * 3);
  }
  // Valid until the next item is added.
  TItem& AddItem(UnicodeString fileName, int32_t timeLine) {
    Items.push_back({std::move(fileName), timeLine, 0, 0, Points.size(), Sizes.size()});
    return Items.back();
  }
  void AddEnvelope() { Sizes.push_back(0); }
  void AddPoint(int32_t time, int32_t volume) {
    Points.push_back({time, volume});
    ++Sizes.back();
  }
  // A curve stored with the last item, as its own envelope; false, adding
  // nothing, when the text is malformed.
  bool AddVolumeParams(UnicodeStringView text) {
    const TItem& item = Items.back();
    size_t before = Points.size();
    if (!AppendVolumeParams(text, item.BeginTime, item.Duration, Points)) return false;
    if (Points.size() > before) Sizes.push_back(uint32_t(Points.size() - before));
    return true;
  }
  void RemoveLastItem() {
    Points.resize(Items.back().FirstPoint);
    Sizes.resize(Items.back().FirstEnvelope);
    Items.pop_back();
  }
  UnicodeString Text(int32_t duration) const {
    std::vector<TCompositeItemValues> values;
    values.reserve(Items.size());
    for (size_t i = 0; i < Items.size(); ++i) {
      const TItem& item = Items[i];
      bool last = i + 1 == Items.size();
      size_t points = (last ? Points.size() : Items[i + 1].FirstPoint) - item.FirstPoint;
      size_t envelopes = (last ? Sizes.size() : Items[i + 1].FirstEnvelope) - item.FirstEnvelope;
      values.push_back({item.FileName, item.TimeLine, item.BeginTime, item.Duration,
                        std::span(Points).subspan(item.FirstPoint, points),
                        std::span(Sizes).subspan(item.FirstEnvelope, envelopes)});
    }
    return CompositeText(duration, values);
  }

  std::vector<TItem> Items;

 private:
  std::vector<TVolumeItem> Points;
  std::vector<uint32_t> Sizes;  // points of each envelope
};

namespace {

// Fades and the item's own volume as one envelope; v in thousandths.
void AddFadeEnvelope(TMixLayout& mix, const TMusicItemKeys& keys, int32_t duration) {
  int32_t volume = keys.Volume * 10;
  if (keys.FadeIn <= 0 && keys.FadeOut <= 0 && volume == 1000) return;
  mix.AddEnvelope();
  if (keys.FadeIn > 0) {
    mix.AddPoint(0, 0);
    mix.AddPoint(keys.FadeIn, volume);
  }
  if (keys.FadeOut > 0) {
    mix.AddPoint(duration - keys.FadeOut, volume);
    mix.AddPoint(duration, 0);
  }
  if (volume != 1000 && keys.FadeIn <= 0 && keys.FadeOut <= 0) {
    mix.AddPoint(0, volume);
    mix.AddPoint(duration, volume);
  }
}

// A bad stored curve only loses that curve, never the show.
void AddStoredVolume(TMixLayout& mix, const TMusicItemKeys& keys) {
  if (!keys.VolumeParams || keys.VolumeParams->GetRawValue().IsEmpty()) return;
  UnicodeString text = keys.VolumeParams->GetString();
  if (!mix.AddVolumeParams(text))
    GetLog()->Write(u"TMusicOptionsReader: malformed VolumeParams dropped: " + mix.Items.back().FileName + u": " +
                    text);
}

}  // namespace

bool MusicBool(const TIniItem* key, bool defaultValue) {
  if (!key) return defaultValue;
  const TByteString& value = key->GetRawValue();
  if (value.CompareStr(u"1") == 0) return true;
  if (value.CompareStr(u"0") == 0) return false;
  return defaultValue;
}

void ParseLinkedAudio(TLinkedSlides& map, int32_t slideIndex, UnicodeStringView text) {
  while (!text.empty() && text.front() == u'{') {
    size_t close = text.find(u'}');
    if (close == UnicodeStringView::npos) return;
    map[UnicodeString(text.substr(0, close + 1))] = slideIndex;
    text.remove_prefix(close + 1);
  }
}

void TMusicOptionsReader::Create(TIniFile* project) {
  TRefObject::Create();
  SyncPositions.push_back(0);
  if (!project) return;
  TIniList* times = project->ForceSection(u"Times");
  int32_t count = ProjectSlideCount(project);
  for (int32_t n = 1; n < count; ++n)
    SyncPositions.push_back(std::max(SyncPositions.back(), TIniItem::GetInt(times->FindKeyNum(u"opt_synchpos", n), 0)));
  for (int32_t n = 0; n < count; ++n)
    if (TIniList* slide = project->FindSection(u"Slide" + IntToStr(n + 1)))
      ParseLinkedAudio(LinkedSlides, n, TIniItem::GetString(slide->FindKey(u"LinkedAudio")));
}

void TMusicOptionsReader::WalkTracks(TIniList* list, std::vector<TEntry>& entries, TIniObject*& comment) {
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniObject* obj;
    TIniItem* child = list->GetItem(i);
    if (IsObjectOfType(child, "TMusicItem", obj)) {
      entries.push_back({true, ReadItemKeys(obj)});
    } else if (IsObjectOfType(child, "TMusicTrack", obj)) {
      if (MusicBool(obj->FindKey(u"IsMute"), false)) continue;
      entries.push_back({});
      WalkTracks(obj, entries, comment);
    } else if (IsObjectOfType(child, "TMusicOptions", obj)) {
      Repeat = MusicBool(obj->FindKey(u"IsRepeat"), false);
    } else if (IsObjectOfType(child, "TSoundComment", obj)) {
      // Kept wherever the walk meets it.
      comment = obj;
    }
  }
}

int32_t TMusicOptionsReader::LinkedStart(const TMusicItemKeys& item) const {
  // Only "{...}" texts are linked: a slide's own music never is.
  if (LinkedSlides.empty() || !item.Guid || item.Guid->GetRawValue().IsEmpty()) return -1;
  std::span<const uint8_t> bytes = item.Guid->GetRawValue().Span();
  char16_t widened[64];
  UnicodeString decoded;
  UnicodeStringView guid;
  if (bytes.size() <= std::size(widened) && IsAscii(bytes)) {
    std::copy(bytes.begin(), bytes.end(), widened);
    guid = UnicodeStringView(widened, bytes.size());
  } else {
    decoded = item.Guid->GetString();
    guid = decoded;
  }
  auto found = LinkedSlides.find(guid);
  if (found == LinkedSlides.end() || found->second >= int32_t(SyncPositions.size())) return -1;
  int32_t start = SyncPositions[size_t(found->second)];
  if (item.CrossMode == 0) start = std::max(0, start - std::max(0, item.Cross));
  if (item.CrossMode == 1) start += std::max(0, item.Pause);
  return start;
}

void TMusicOptionsReader::LayOutTrack(TMixLayout& mix, std::span<TEntry> track, int32_t& longest) {
  int32_t limit = INT32_MAX;
  for (size_t i = track.size(); i-- > 0;) {
    track[i].LinkedStart = LinkedStart(track[i].Keys);
    track[i].Limit = limit;
    if (track[i].LinkedStart >= 0) limit = std::min(limit, track[i].LinkedStart);
  }
  int64_t r = 0;
  for (size_t i = 0; i < track.size(); ++i) {
    const TMusicItemKeys& keys = track[i].Keys;
    bool first = r == 0;
    bool linked = track[i].LinkedStart >= 0;
    int32_t mode = keys.CrossMode, cross = keys.Cross, pause = keys.Pause;
    if (linked) {
      r = track[i].LinkedStart;
      mode = cross = pause = 0;
    }
    int64_t begin = mode == 0 ? r - std::max(0, cross) : mode == 1 ? r + std::max(0, pause) : r;
    int64_t duration = keys.Duration;
    if (begin + duration > track[i].Limit) duration = std::max<int64_t>(0, track[i].Limit - begin);
    if (mode == 1 && pause > 0) r += pause;
    TMixLayout::TItem& item = mix.AddItem(TIniItem::GetString(keys.FileName), int32_t(r));
    item.BeginTime = keys.StartTime;
    item.Duration = int32_t(duration);
    AddFadeEnvelope(mix, keys, item.Duration);
    bool crossFade = false;
    if (mode == 0 && cross > 0) {
      // The fade in, then the fade out into the next item in the same envelope.
      mix.AddEnvelope();
      crossFade = true;
      mix.AddPoint(0, 0);
      mix.AddPoint(cross, 1000);
      if (!first) {
        r -= cross;
        item.TimeLine = std::max(0, item.TimeLine - cross);
      }
    }
    if (i + 1 < track.size() && track[i + 1].LinkedStart < 0 && track[i + 1].Keys.CrossMode == 0) {
      int32_t nextCross = track[i + 1].Keys.Cross;
      if (nextCross > 0) {
        if (!crossFade) mix.AddEnvelope();
        mix.AddPoint(item.Duration - nextCross, 1000);
        mix.AddPoint(item.Duration, 0);
      }
    }
    AddStoredVolume(mix, keys);
    r += duration;
    // A silent item keeps its time on the track.
    if (keys.Volume == 0) mix.RemoveLastItem();
    longest = int32_t(std::clamp<int64_t>(std::max<int64_t>(longest, r), 0, INT32_MAX));
  }
}

void TMusicOptionsReader::Read(TIniList* music, const std::vector<TLinkedAudioItem>& linked) {
  MusicText.clear();
  MusicDuration = 0;
  Repeat = false;
  CommentText.clear();
  CommentDuration = 0;
  std::vector<TEntry> entries;
  TIniObject* comment = nullptr;
  if (music) WalkTracks(music, entries, comment);

  TMixLayout mix;
  mix.Reserve(entries.size());
  int32_t longest = 0;
  // A track is the run of items up to the next track marker.
  size_t first = 0;
  for (size_t i = 0; i <= entries.size(); ++i) {
    if (i < entries.size() && entries[i].IsItem) continue;
    if (i > first) LayOutTrack(mix, std::span<TEntry>(entries).subspan(first, i - first), longest);
    first = i + 1;
  }
  MusicText = mix.Text(longest);
  MusicDuration = longest;
  ReadComment(comment, linked);
}

void TMusicOptionsReader::ReadComment(TIniObject* comment, const std::vector<TLinkedAudioItem>& linked) {
  TMixLayout mix;
  int32_t longest = 0;
  if (comment) {
    TMusicItemKeys keys = ReadItemKeys(comment);
    UnicodeString fileName;
    if (keys.FileName && keys.FileName->GetRawValue().CompareText(u"error") != 0) fileName = keys.FileName->GetString();
    int32_t pause = std::max(0, keys.Pause);
    int64_t duration = int64_t(pause) + keys.Duration;
    if (SlideSpan > 0 && duration > SlideSpan) duration = SlideSpan;
    TMixLayout::TItem& item = mix.AddItem(std::move(fileName), pause);
    item.BeginTime = keys.StartTime;
    item.Duration = int32_t(std::clamp<int64_t>(duration, INT32_MIN, INT32_MAX));
    longest = item.Duration;
    AddFadeEnvelope(mix, keys, item.Duration);
    AddStoredVolume(mix, keys);
  }
  for (const TLinkedAudioItem& sound : linked) {
    TMixLayout::TItem& item = mix.AddItem(sound.FileName, sound.Start);
    item.BeginTime = sound.FileStart;
    item.Duration = sound.Duration;
    if (sound.Volume != 1.0f) {
      int32_t volume = int32_t(std::nearbyint(sound.Volume * 1000.0));
      mix.AddEnvelope();
      mix.AddPoint(0, volume);
      mix.AddPoint(sound.Duration, volume);
    }
    longest = std::max(longest, int32_t(std::min<int64_t>(int64_t(sound.Start) + sound.Duration, INT32_MAX)));
  }
  CommentText = mix.Text(longest);
  CommentDuration = longest;
}

// Linked video sounds

namespace {

struct TVideoWindow {
  double Begin = 0;   // the slide's start
  double Length = 0;  // its time with the outgoing transition
};

// What the video sounds of every slide need of the project, found once.
struct TVideoContext {
  TIniFile* Project = nullptr;
  TQivSource* Source = nullptr;
  TIniList* Times = nullptr;
  TIniList* Tracks = nullptr;
};

TVideoContext VideoContext(TIniFile* project, TQivSource* source) {
  return {project, source, project->FindSection(u"Times"), project->FindSection(u"Tracks")};
}

TVideoWindow SlideWindow(const TVideoContext& context, TIniList* slideSection) {
  UnicodeString name = slideSection->GetName();
  int32_t n = name.size() > 5 ? StrToIntDef(UnicodeStringView(name).substr(5), 0) : 0;
  if (n <= 0) return {};
  TIniList* times = context.Times;
  TVideoWindow window;
  window.Begin = n == 1 ? 0.0 : TIniItem::GetFloat(times ? times->FindKeyNum(u"opt_synchpos", n - 1) : nullptr, 0);
  double end = TIniItem::GetFloat(times ? times->FindKeyNum(u"opt_synchpos", n) : nullptr, 2147483647.0);
  double transition = 0;
  if (TQivSource* source = context.Source) {
    // The timings already hold the transition into the slide after slide n.
    if (n <= source->SlideCount)
      transition = source->Timings[size_t(n - 1)].OutLength;
    else if (source->RepeatMode == rmRepeat && source->SlideCount > 0 && source->EffectManager)
      transition = source->EffectManager->GetEffectTime(0);
  }
  window.Length = end - window.Begin + transition;
  return window;
}

int32_t RoundMs(double ms) { return int32_t(std::clamp(std::nearbyint(ms), double(INT32_MIN), double(INT32_MAX))); }

// The keys of a video (or of the clip it plays) that its sound needs.
enum { kClipGuid, kMute, kFpsMultiplier, kStartQivTime, kDuration, kFileName, kLoadFromDisk, kStartVideoTime };
constexpr size_t VideoKeyCount = 8;
constexpr std::array<std::string_view, VideoKeyCount> VideoKeyNames = {
    "ClipGUID", "Mute", "FPSMultiplier", "StartQIVTime", "Duration", "FileName", "LoadFromDisk", "StartVideoTime"};

class TVideoSoundCollector {
 public:
  TVideoSoundCollector(const TVideoContext& context, const TVideoWindow& window)
      : Project(context.Project), Tracks(context.Tracks), Window(window) {}

  void Walk(TIniList* tree) {
    for (TIniObject* obj = tree->FirstObject(); obj; obj = tree->NextObject(obj)) {
      // Key points hold states of objects, not objects on the slide.
      if (SameName(obj->GetRawValue(), "KeyPoint")) continue;
      if (SameName(obj->GetRawValue(), "Video")) Add(obj);
      Walk(obj);
    }
  }

  std::vector<TLinkedAudioItem> Sounds;

 private:
  void Add(TIniObject* video) {
    std::array<const TIniItem*, VideoKeyCount> own = FindKeys(video, VideoKeyNames);
    UnicodeString guid = TIniItem::GetString(own[kClipGuid]);
    TIniObject* clip = guid.empty() ? nullptr : FindVideoClip(Tracks, guid);
    std::array<const TIniItem*, VideoKeyCount> keys = clip ? FindKeys(clip, VideoKeyNames) : own;
    if (MusicBool(keys[kMute], false)) return;
    if (TIniItem::GetFloat(keys[kFpsMultiplier], 1.0) != 1.0) return;
    double startQiv = TIniItem::GetFloat(keys[kStartQivTime], 0);
    double duration = TIniItem::GetFloat(keys[kDuration], 0);
    if (clip) {
      // A clip that began on an earlier slide sounds from there.
      if (FindClipSyncPosition(Project, guid) < Window.Begin) return;
      for (const UnicodeString& taken : TakenClips)
        if (SameText(taken, guid)) return;
    } else {
      duration = std::min(duration, Window.Length - startQiv);
    }
    UnicodeString fileName = TIniItem::GetString(keys[kFileName]);
    // Only a name with a virtual root can change: others need no disk look-up.
    UnicodeString resolved = ResolveVirtualPath(fileName);
    if (resolved != fileName && VirtualFileExists(fileName)) fileName = resolved;
    if (SameText(ExtractFileExt(fileName), u".gif")) return;
    if (MusicBool(keys[kLoadFromDisk], false)) fileName = u"LoadFromDisk:" + fileName;
    Sounds.push_back(
        {fileName, RoundMs(startQiv), RoundMs(TIniItem::GetFloat(keys[kStartVideoTime], 0)), RoundMs(duration), 1.0f});
    if (clip) TakenClips.push_back(guid);
  }

  TIniFile* Project;
  TIniList* Tracks;
  TVideoWindow Window;
  std::vector<UnicodeString> TakenClips;
};

std::vector<TLinkedAudioItem> CollectVideoSounds(const TVideoContext& context, TIniList* slideSection) {
  TVideoSoundCollector collector(context, SlideWindow(context, slideSection));
  collector.Walk(slideSection);
  return std::move(collector.Sounds);
}

}  // namespace

std::vector<TLinkedAudioItem> CollectLinkedVideoAudio(TIniFile* project, TQivSource* source, TIniList* slideSection) {
  if (!project || !slideSection) return {};
  return CollectVideoSounds(VideoContext(project, source), slideSection);
}

// TPlayList

void TPlayList::Create(bool repeat) {
  TRefObject::Create();
  Repeat = repeat;
}

int32_t TPlayList::Add(TPlayEntry entry) {
  Total = std::max(Total, entry.Start + entry.Duration);
  Entries.push_back(std::move(entry));
  return Count() - 1;
}

int32_t TPlayList::AddFile(UnicodeString fileName, double duration) {
  return Add({std::move(fileName), Total, 0, duration});
}

void TPlayList::Clear() {
  Entries.clear();
  Total = 0;
}

TPlayEntry TPlayList::GetItem(int32_t index) const {
  Assert(index >= 0, u"", KvQivMusicSource2Unit, 245);
  if (Entries.empty()) return {};
  TPlayEntry entry = Entries[size_t(index % Count())];
  entry.Start += double(index / Count()) * Total;
  return entry;
}

// TQivMusicSource

namespace {

bool HasCommentFile(TIniList* list) {
  for (TIniObject* obj = list->FirstObject(); obj; obj = list->NextObject(obj)) {
    if (SameName(obj->GetRawValue(), "TSoundComment") && !TIniItem::GetString(obj->FindKey(u"FileName")).empty())
      return true;
    if (SameName(obj->GetRawValue(), "TMusicTrack") && HasCommentFile(obj)) return true;
  }
  return false;
}

}  // namespace

void TQivMusicSource::Create(TQivSource* source) {
  TRefObject::Create();
  Assert(source != nullptr, u"No QivSource for QivMusicSource", KvQivMusicSource2Unit, 280);
  Source = TRef<TQivSource>::Share(source);
  MainList = New<TPlayList>(false);
  TIniList* main = source->MainSection;
  TIniObject* music = main ? main->FindObject(u"Music") : nullptr;
  if (music && MusicBool(music->FindKey(u"music_disable"), false)) return;
  Enabled = true;
  auto reader = New<TMusicOptionsReader>(source->Project.get());
  reader->Read(music, {});
  if (reader->MusicDuration > 0) MainList->AddFile(std::move(reader->MusicText), reader->MusicDuration);
  MainList->Repeat = reader->Repeat;
  SyncMode = MusicBool(main ? main->FindKey(u"opt_syncmode") : nullptr, false);
  NotFullyPlay = !MusicBool(main ? main->FindKey(u"opt_fullyplaysound") : nullptr, false);
  ReadSlides();
  // In sync mode the main music restarts with every show cycle instead.
  if (SyncMode && MainList->Repeat && ShowLength() < MainList->Total + 200) MainList->Repeat = false;
}

void TQivMusicSource::Dispose() {
  Slides.clear();
  MainList.reset();
  Source.reset();
  TRefObject::Dispose();
}

void TQivMusicSource::ReadSlides() {
  // A project that counts tens of thousands of slides it lacks says so in a
  // few lines.
  static constexpr const char16_t* SlideNotFound = u"Slide not Found: ";
  static constexpr const char16_t* IncorrectMusicTime = u"Incorrect music time: slide ";
  TLogLineCap lines(u"TQivMusicSource");
  // Items of a slide's music are never linked to slides.
  auto reader = New<TMusicOptionsReader>(nullptr);
  TIniFile* project = Source->Project.get();
  TVideoContext context = VideoContext(project, Source.get());
  int32_t count = Source->SlideCount;
  std::vector<TIniList*> sections(size_t(count), nullptr);
  std::vector<TIniObject*> music(size_t(count), nullptr);
  for (int32_t index = 0; index < count; ++index) {
    sections[size_t(index)] = GetSlideSection(project, index);
    if (sections[size_t(index)]) music[size_t(index)] = sections[size_t(index)]->FindObject(u"Music");
  }
  // The slide up to whose end a comment may sound: its own, or, when
  // comments play fully, the one before the next slide with a comment.
  std::vector<int32_t> spanSlide(static_cast<size_t>(count), 0);
  int32_t nextComment = -1;
  for (int32_t index = count - 1; index >= 0; --index) {
    spanSlide[size_t(index)] = NotFullyPlay ? index : nextComment >= 0 ? nextComment - 1 : count - 1;
    if (!NotFullyPlay && music[size_t(index)] && HasCommentFile(music[size_t(index)])) nextComment = index;
  }
  for (int32_t index = 0; index < count; ++index) {
    auto slide = New<TSlideMusicInfo>();
    Source->GetSlideTimes(index, slide->Marks);
    Slides.push_back(slide);
    TIniList* section = sections[size_t(index)];
    if (!section) {
      // A damaged project counts more slides than it has: that slide is
      // silent, the rest of the show keeps its comments.
      lines.Write(SlideNotFound, SlideNotFound + IntToStr(index + 1));
      continue;
    }
    std::vector<TLinkedAudioItem> linked = CollectVideoSounds(context, section);
    if (!music[size_t(index)] && linked.empty()) continue;
    TTransitionSpan span;
    Source->GetSlideTimes(spanSlide[size_t(index)], span);
    reader->SlideSpan = RoundMs(span.Stop - slide->Marks.Start);
    reader->Read(music[size_t(index)], linked);
    if (reader->CommentDuration < 0) {
      // Counts as no comment rather than stopping the show.
      lines.Write(IncorrectMusicTime, IncorrectMusicTime + IntToStr(index + 1));
      continue;
    }
    if (reader->CommentDuration == 0) continue;
    slide->Comment = std::move(reader->CommentText);
    slide->CommentStart = 0;
    slide->CommentDuration = reader->CommentDuration;
  }
  lines.Finish();
}
