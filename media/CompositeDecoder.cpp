/*
 * Describes a mix of audio files placed on a timeline and stores that description as one line of
 * text that starts with a fixed identifier. It plays the mix by decoding the items and summing
 * them at 44100 Hz stereo 16-bit. TVolumeParams turns each envelope's millisecond and per-mille
 * points into linear segments positioned in bytes; after a Seek, its factor advances one frame per
 * Step or StepRun. TCompositeParams reads items and envelopes from the tree that JoinDescriptions
 * builds out of one or more joined descriptions, and writes them back through TDescriptionWriter.
 * TCompositeConverter keeps each item in a waiting, starting, active or finished list, opens items
 * up to 5 s ahead, mixes block by block, applies the main volume and clamps to 16 bits.
 */
#include "media/CompositeDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/kvByteString.h"
#include "core/kvStringUtils.h"
#include "core/kvUTF8.h"
#include "media/ConfigMusic.h"

// Every description starts with this text, and each part of several joined descriptions starts
// with it again, which is how JoinDescriptions finds the parts.
const UnicodeString CompositeIdentifier = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";

namespace {
// How far ahead of the mix position items are opened: 5000 ms is 882000 bytes by CompositeBytes.
constexpr int32_t WindowMs = 5000;
// An item's gain above 10 comes only from a damaged envelope; at 16, 4096
// items at full scale still sum within int.
constexpr double MaxItemFactor = 16;

UnicodeString Str(int32_t value) { return IntToStr(value); }

// lround without the library call: halves away from zero.
inline int32_t RoundAway(double x) { return int32_t(x >= 0 ? x + 0.5 : x - 0.5); }

// A factor strictly between 0.99 and 1.01 is treated as exactly 1 by the mixing code.
bool InUnityBand(double factor) { return factor > 0.99 && factor < 1.01; }

// Returns null when the text does not load as a tree; the text is first converted to a byte
// string.
TRef<TIniFile> ParseValue(const UnicodeString& text) {
  auto tree = New<TIniFile>();
  TByteString bytes;
  bytes.FromUnicode(text);
  if (!tree->LoadFromValue(bytes)) return nullptr;
  return tree;
}

void CopySection(TIniFile* to, const UnicodeString& name, TIniList* section) {
  to->ForceSection(name)->Assign(section);
}
}  // namespace

// Converts milliseconds to bytes of 44100 Hz 16-bit stereo, at 4 bytes a frame. The frame count is
// truncated before the multiply, so 1 ms gives 44 frames (176 bytes) and 1000 ms gives 176400
// bytes.
int64_t CompositeBytes(int64_t ms) { return ms * 44100 / 1000 * 4; }

// TVolumeParams

void TVolumeParams::SetFactor(double factor) {
  // Unity is recomputed with every factor, so readers can skip the multiply for factors near 1.
  Factor = factor;
  Unity = InUnityBand(factor);
}

// Turns Points (time in ms, volume in thousandths, 1000 = unity) into segments that end at byte
// positions. An end point at endTime with the last volume is added, so the last level holds to the
// end. Slope is the change in factor per frame: from 0 at 0 ms to 1000 at 10 ms, the end is 441
// frames (1764 bytes) and the slope is 1000/(1764*250) = 1/441.
void TVolumeParams::Compile(int32_t endTime) {
  Segments.clear();
  SegmentIndex = 0;
  Ended = false;
  if (Points.empty()) {
    // No points: unity, and nothing to wait for.
    SetFactor(1.0);
    Ended = true;
    return;
  }
  std::vector<TVolumeItem> points = Points;
  points.push_back({endTime, Points.back().Volume});
  // One point per time: of equal times the one added last stays.
  std::stable_sort(points.begin(), points.end(), [](const TVolumeItem& a, const TVolumeItem& b) { return a.Time < b.Time; });
  std::vector<TVolumeItem> unique;
  for (size_t i = 0; i < points.size(); ++i)
    if (i + 1 == points.size() || points[i + 1].Time != points[i].Time) unique.push_back(points[i]);
  // The first segment starts from the first point's level at byte 0, so a first point at 0 ms
  // gives a flat segment of zero length.
  int32_t previousVolume = Points.front().Volume;
  int64_t previousEnd = 0;
  for (const TVolumeItem& point : unique) {
    TVolumeItem2 segment;
    segment.EndPosition = int64_t(double(point.Time) * 44100 / 1000) * 4;
    // Segments of zero length get no slope, so the division by zero is never made.
    if (segment.EndPosition == previousEnd) {
      segment.Flat = true;
    } else {
      segment.Slope = double(point.Volume - previousVolume) / (double(segment.EndPosition - previousEnd) * 250);
      segment.Flat = point.Volume == previousVolume;
    }
    segment.EndFactor = point.Volume / 1000.0;
    Segments.push_back(segment);
    previousVolume = point.Volume;
    previousEnd = segment.EndPosition;
  }
  Segments.back().Last = true;
}

// Sets the factor at a byte position by interpolating back from the end of the first segment that
// ends after it. With the 1/441 slope above, position 100 is 416 frames before byte 1764, so the
// factor is 1 - 416/441 ≈ 0.057. Past the last segment the factor stays 0 and the index rests on
// the last segment. Ended is cleared, and only Step sets it again.
void TVolumeParams::Seek(int64_t position) {
  if (Segments.empty()) return;
  Ended = false;
  SetFactor(0);
  for (size_t i = 0; i < Segments.size(); ++i) {
    const TVolumeItem2& s = Segments[i];
    if (s.EndPosition > position) {
      SetFactor(s.EndFactor - double(s.EndPosition - position) / 4 * s.Slope);
      SegmentIndex = int32_t(i);
      return;
    }
  }
  SegmentIndex = int32_t(Segments.size()) - 1;
}

// Advances the factor by one frame, so it must be called once per frame, in order, after Seek: a
// sloped segment adds its Slope to the current Factor rather than computing it from the position.
// p is one byte into the frame, so a frame that starts exactly at a segment's end belongs to the
// next segment. Before the first segment's end, the factor Seek set is kept.
void TVolumeParams::Step(int64_t position) {
  if (Segments.empty()) return;
  int64_t p = position + 1;
  if (p < 0) {
    SetFactor(Points.front().Volume / 1000.0);
    return;
  }
  if (p > Segments.back().EndPosition) {
    Ended = true;
    return;
  }
  if (p <= Segments.front().EndPosition) return;
  size_t i = size_t(std::clamp<int32_t>(SegmentIndex, 0, int32_t(Segments.size()) - 1));
  // The remembered segment first: consecutive frames need no search.
  if (!(Segments[i].EndPosition >= p && (i == 0 || Segments[i - 1].EndPosition < p))) {
    i = 0;
    while (Segments[i].EndPosition < p) ++i;
    SegmentIndex = int32_t(i);
  }
  if (!Segments[i].Flat) SetFactor(Factor + Segments[i].Slope);
}

// Fills factors for consecutive frames from position and returns how many frames came before the
// envelope ended, or frames if it did not end. An envelope without segments gives all 1.0 and
// returns 0, so it never holds an item open. Outside the segment range it steps one frame at a
// time; inside a segment it fills a whole run at once.
uint32_t TVolumeParams::StepRun(int64_t position, uint32_t frames, double* factors) {
  auto mapped = [this] { return Unity ? 1.0 : Factor; };
  if (Segments.empty()) {
    std::fill(factors, factors + frames, 1.0);
    return 0;
  }
  const int64_t firstEnd = Segments.front().EndPosition, lastEnd = Segments.back().EndPosition;
  uint32_t f = 0;
  int64_t p = position + 1;
  while (f < frames) {
    if (p < 0 || p <= firstEnd || p > lastEnd) {
      Step(p - 1);
      factors[f++] = mapped();
      p += 4;
      if (Ended) {
        std::fill(factors + f, factors + frames, mapped());
        // f was already counted past the frame on which Ended was set, so f - 1 is that frame's
        // index; ending on the first frame returns 0.
        return f - 1;
      }
      continue;
    }
    // Inside a segment: its slope each frame up to its end.
    size_t i = size_t(std::clamp<int32_t>(SegmentIndex, 0, int32_t(Segments.size()) - 1));
    if (!(Segments[i].EndPosition >= p && (i == 0 || Segments[i - 1].EndPosition < p))) {
      i = 0;
      while (Segments[i].EndPosition < p) ++i;
      SegmentIndex = int32_t(i);
    }
    const TVolumeItem2& segment = Segments[i];
    // Counts the frames from p up to and including the one that holds the segment end: with p =
    // 101 and an end of 1764, (1764 - 101) / 4 + 1 = 416 frames, at positions 100 to 1760.
    uint32_t run = uint32_t(std::min<int64_t>(frames - f, (segment.EndPosition - p) / 4 + 1));
    if (segment.Flat) {
      std::fill(factors + f, factors + f + run, mapped());
    } else {
      double factor = Factor;
      for (uint32_t k = 0; k < run; ++k) {
        factor += segment.Slope;
        // Values in the unity band are written as exactly 1.0, while the running factor keeps its
        // small drift.
        factors[f + k] = InUnityBand(factor) ? 1.0 : factor;
      }
      // The factor reached is stored, so the next run or Step continues from it.
      SetFactor(factor);
    }
    f += run;
    p += 4 * int64_t(run);
  }
  return frames;
}

// TVolumeParamsList

void TVolumeParamsList::Create(bool declick) {
  TRefObject::Create();
  Declick = declick;
}

TVolumeParams* TVolumeParamsList::AddEnvelope() {
  Envelopes.push_back(New<TVolumeParams>());
  return Envelopes.back().get();
}

// Automatic envelopes are the generated declick fades. Dropping them before compiling and before
// writing keeps them from being added twice or saved.
void TVolumeParamsList::DropAutomatic() {
  std::erase_if(Envelopes, [](const TRef<TVolumeParams>& e) { return e->Automatic; });
}

void TVolumeParamsList::CompileAll(int32_t endTime) {
  DropAutomatic();
  for (auto& envelope : Envelopes) envelope->Compile(endTime);
  // With Declick, a generated envelope fades in over the first 10 ms and out over the last 10 ms
  // before endTime, multiplied with the other envelopes.
  if (Declick) {
    TVolumeParams* fades = AddEnvelope();
    fades->Automatic = true;
    fades->AddPoint(0, 0);
    fades->AddPoint(10, 1000);
    fades->AddPoint(endTime - 10, 1000);
    fades->AddPoint(endTime, 0);
    fades->Compile(endTime);
  }
}

void TVolumeParamsList::Seek(int64_t position) {
  for (auto& envelope : Envelopes) envelope->Seek(position);
}

// True only when every envelope has ended, and therefore also for an empty list.
bool TVolumeParamsList::Step(int64_t position) {
  bool ended = true;
  for (auto& envelope : Envelopes) {
    envelope->Step(position);
    ended = ended && envelope->HasEnded();
  }
  return ended;
}

// Product of the factors outside the unity band; factors inside it count as exactly 1.
double TVolumeParamsList::Factor() const {
  double factor = 1.0;
  for (const auto& envelope : Envelopes)
    if (!envelope->Unity) factor *= envelope->Factor;
  return factor;
}

double TVolumeParamsList::Factor(bool& allUnity) const {
  double factor = 1.0;
  allUnity = true;
  for (const auto& envelope : Envelopes)
    if (!envelope->Unity) {
      factor *= envelope->Factor;
      allUnity = false;
    }
  return factor;
}

bool TVolumeParamsList::AllUnity() const {
  return std::all_of(Envelopes.begin(), Envelopes.end(), [](const TRef<TVolumeParams>& e) { return e->Unity; });
}

// Returns false only for a FadeCount below 0 or above 1000000. The points of fade j are read from
// sections Vol_<name>_<j>_<k> for k = 0, 1, ... until a section lacks key 1 or has a negative
// volume.
bool TVolumeParamsList::ReadFrom(TIniFile* tree, const UnicodeString& name) {
  int32_t count = tree->ReadInteger(name, u"FadeCount", 0);
  if (count < 0 || count > 1000000) return false;
  // A fade without points changes nothing: it is not kept, so that a count
  // of a million costs nothing at each mixed block. Only the fades whose
  // sections are there are looked up: a count of a million took seconds
  // of lookups for sections a damaged description never had.
  const UnicodeString fades = u"Vol_" + name + u"_";
  std::vector<int32_t> written;
  TSectionList* sections = tree->GetSections();
  for (int32_t s = 0; sections && s < sections->Count(); ++s) {
    const UnicodeString section = sections->GetSection(s)->GetName();
    if (section.compare(0, fades.size(), fades) != 0) continue;
    const size_t end = section.find(u'_', fades.size());
    if (end == UnicodeString::npos) continue;
    const UnicodeString index = section.substr(fades.size(), end - fades.size());
    const int32_t j = StrToIntDef(index, -1);
    // Only the plain decimal form counts, because the points are then looked up under Str(j): a
    // section named with 01 parses to 1 but would never be found that way.
    if (j >= 0 && j < count && Str(j) == index) written.push_back(j);
  }
  std::sort(written.begin(), written.end());
  // Each fade is read once, even when it has several point sections.
  written.erase(std::unique(written.begin(), written.end()), written.end());
  for (int32_t j : written) {
    std::vector<TVolumeItem> points;
    UnicodeString prefix = fades + Str(j) + u"_";
    for (int32_t k = 0;; ++k) {
      UnicodeString section = prefix + Str(k);
      if (!TIniList::FindKey(tree->FindSection(section), u"1")) break;
      int32_t volume = tree->ReadInteger(section, u"1", -1);
      if (volume < 0) break;
      // A point without key 0 gets time -1.
      points.push_back({tree->ReadInteger(section, u"0", -1), volume});
    }
    if (!points.empty()) AddEnvelope()->Points = std::move(points);
  }
  return true;
}

// FadeCount also counts envelopes without points, but those write no section and ReadFrom does not
// bring them back.
void TVolumeParamsList::WriteTo(TIniFile* tree, const UnicodeString& name) {
  DropAutomatic();
  tree->WriteInteger(name, u"FadeCount", int32_t(Envelopes.size()));
  for (size_t j = 0; j < Envelopes.size(); ++j) {
    const auto& points = Envelopes[j]->Points;
    for (size_t k = 0; k < points.size(); ++k) {
      UnicodeString section = u"Vol_" + name + u"_" + Str(int32_t(j)) + u"_" + Str(int32_t(k));
      tree->WriteInteger(section, u"0", points[k].Time);
      tree->WriteInteger(section, u"1", points[k].Volume);
    }
  }
}

// TCompositeItem

void TCompositeItem::Create(const UnicodeString& fileName, int32_t timeLine) {
  TRefObject::Create();
  FileName = fileName;
  TimeLine = timeLine;
  // Item envelopes are made with Declick on, so each compiled item gets its 10 ms fades.
  Envelopes = New<TVolumeParamsList>(true);
}

namespace {

// A decimal integer with an optional sign and nothing else around it but
// spaces.
bool ParseDecimal(UnicodeStringView text, int64_t& value) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  // At most 18 digits, so value * 10 + digit cannot leave int64's range.
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  if (negative) value = -value;
  return true;
}

struct TVolumeEntry {
  int64_t Position, Factor;
};

// Parses position:factor pairs separated by commas. Empty text is valid and gives no entries. Any
// malformed entry fails the whole text, including the empty entry after a trailing comma.
bool ParseVolumeEntries(UnicodeStringView text, std::vector<TVolumeEntry>& entries) {
  if (text.empty()) return true;
  for (;;) {
    size_t comma = text.find(u',');
    UnicodeStringView entry = text.substr(0, comma);
    size_t colon = entry.find(u':');
    if (colon == UnicodeStringView::npos) return false;
    TVolumeEntry parsed;
    if (!ParseDecimal(entry.substr(0, colon), parsed.Position) || !ParseDecimal(entry.substr(colon + 1), parsed.Factor))
      return false;
    entries.push_back(parsed);
    if (comma == UnicodeStringView::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

// Returns false only when parsing fails. A position in frames at 44100 Hz becomes rounded
// milliseconds less beginTime (44100 becomes 1000), and a factor with 65536 as unity becomes
// thousandths (32768 becomes 500). The first point at or past duration is moved to duration, with
// its volume interpolated from the previous point, and ends the list: (900 ms, 1000) followed by
// (1100 ms, 0) with a duration of 1000 gives (1000, 500).
bool AppendVolumeParams(UnicodeStringView text, int32_t beginTime, int32_t duration, std::vector<TVolumeItem>& points) {
  std::vector<TVolumeEntry> entries;
  if (!ParseVolumeEntries(text, entries)) return false;
  bool hasPrevious = false;
  int64_t previousRaw = 0, previousTime = 0, previousVolume = 0;
  for (const TVolumeEntry& entry : entries) {
    int64_t raw = int64_t(std::nearbyint(double(entry.Position) / 44100.0 * 1000.0));
    // Points keep their order: a time that does not advance moves 1 ms on.
    if (hasPrevious && raw <= previousRaw) raw = previousRaw + 1;
    int64_t volume = int64_t(std::nearbyint(double(entry.Factor) / 65536.0 * 1000.0));
    int64_t time = raw - beginTime;
    bool last = time >= duration;
    if (last) {
      // Without a previous point, or when the previous point is at the same time, the volume is
      // kept as it is.
      if (hasPrevious && time != previousTime)
        volume = int64_t(
            std::nearbyint(double(previousVolume) + double(volume - previousVolume) * double(duration - previousTime) /
                                                        double(time - previousTime)));
      time = duration;
    }
    points.push_back({int32_t(std::clamp<int64_t>(time, INT32_MIN, INT32_MAX)),
                      int32_t(std::clamp<int64_t>(volume, INT32_MIN, INT32_MAX))});
    if (last) break;
    hasPrevious = true;
    previousRaw = raw;
    previousTime = time;
    previousVolume = volume;
  }
  return true;
}

// Adds an envelope only when the text gave at least one point.
bool TCompositeItem::AddVolumeParams(UnicodeStringView text) {
  std::vector<TVolumeItem> points;
  if (!AppendVolumeParams(text, BeginTime, Duration, points)) return false;
  if (!points.empty()) AddEnvelope()->Points = std::move(points);
  return true;
}

// Returns false for an item whose section has no FileName or whose envelopes fail to read;
// LoadFromText stops its item list there.
bool TCompositeItem::ReadFrom(TIniFile* tree, int32_t index) {
  UnicodeString name = Str(index);
  FileName = tree->ReadString(name, u"FileName", u"");
  if (FileName.empty()) return false;
  TimeLine = tree->ReadInteger(name, u"TimeLine", 0);
  BeginTime = tree->ReadInteger(name, u"BeginTime", 0);
  Duration = tree->ReadInteger(name, u"Duration", 0);
  return Envelopes->ReadFrom(tree, name);
}

void TCompositeItem::WriteTo(TIniFile* tree, int32_t index, int32_t timeLineOffset) {
  UnicodeString name = Str(index);
  tree->WriteString(name, u"FileName", FileName);
  tree->WriteInteger(name, u"TimeLine", TimeLine + timeLineOffset);
  tree->WriteInteger(name, u"BeginTime", BeginTime);
  tree->WriteInteger(name, u"Duration", Duration);
  Envelopes->WriteTo(tree, name);
}

// TCompositeParams

void TCompositeParams::Create() { TRefObject::Create(); }

void TCompositeParams::Dispose() {
  Clear();
  TRefObject::Dispose();
}

TRef<TCompositeItem> TCompositeParams::NewItem(const UnicodeString& fileName, int32_t timeLine) {
  return New<TCompositeItem>(fileName, timeLine);
}

TCompositeItem* TCompositeParams::AddItem(const UnicodeString& fileName, int32_t timeLine) {
  Items.push_back(NewItem(fileName, timeLine));
  return Items.back().get();
}

void TCompositeParams::RemoveItem(TCompositeItem* item) {
  std::erase_if(Items, [item](const TRef<TCompositeItem>& i) { return i.get() == item; });
}

void TCompositeParams::Clear() {
  Items.clear();
  MainVolume.reset();
  Duration = 0;
}

TVolumeParams* TCompositeParams::AddMainVolumeEnvelope() {
  // The main volume list is made on first use, without Declick.
  if (!MainVolume) MainVolume = New<TVolumeParamsList>(false);
  return MainVolume->AddEnvelope();
}

namespace {

// Writes a description's sections straight into the one-line text, as the
// tree of those sections would save it (each section ending with an empty
// line, a backslash doubled, line ends written as backslash n), without
// building the tree: a timeline of thousands of items stays cheap. Section
// and key names are the fixed words of this writer and never hold a
// backslash; only a file name is escaped.
class TDescriptionWriter {
 public:
  // The text begins with the identifier, so the result is recognised as a description.
  explicit TDescriptionWriter(size_t expectedLength) : Out(CompositeIdentifier) {
    Out.reserve(Out.size() + expectedLength);
  }

  // "[" + the parts + "]": a number part is written as decimal.
  template <class... TParts>
  void Section(const TParts&... parts) {
    // Before every new section except the first, an extra line end leaves the empty line that
    // closes the previous section.
    MakeRoom();
    if (Open) Put(LineEnd);
    Open = true;
    Put(u'[');
    (Put(parts), ...);
    Put(u']');
    Put(LineEnd);
  }
  template <size_t N>
  void Key(const char16_t (&name)[N], int32_t value) {
    MakeRoom();
    Put(name);
    Put(u'=');
    Put(value);
    Put(LineEnd);
  }
  template <size_t N>
  void Key(const char16_t (&name)[N], UnicodeStringView text) {
    MakeRoom();
    Put(name);
    Put(u'=');
    // The text can be any length, so Pending is flushed and the text goes straight to Out instead
    // of into the fixed buffer.
    Flush();
    // Each stretch up to and including a backslash is appended, followed by one more backslash.
    for (size_t at; (at = text.find(u'\\')) != UnicodeStringView::npos; text.remove_prefix(at + 1)) {
      Out += text.substr(0, at + 1);
      Out += u'\\';
    }
    Out += text;
    Put(LineEnd);
  }
  // An item's section and its own keys.
  void Item(int32_t index, UnicodeStringView fileName, int32_t timeLine, int32_t beginTime, int32_t duration) {
    Section(index);
    Key(u"FileName", fileName);
    Key(u"TimeLine", timeLine);
    Key(u"BeginTime", beginTime);
    Key(u"Duration", duration);
  }
  // The FadeCount key of the open section, then a section per point.
  void Envelopes(int32_t name, std::span<const TVolumeItem> points, std::span<const uint32_t> sizes) {
    Key(u"FadeCount", int32_t(sizes.size()));
    size_t at = 0;
    for (size_t j = 0; j < sizes.size(); ++j)
      for (uint32_t k = 0; k < sizes[j]; ++k, ++at) Point(name, int32_t(j), int32_t(k), points[at]);
  }
  template <class TName>
  void Envelopes(const TName& name, const TVolumeParamsList* list) {
    int32_t count = 0;
    // Automatic envelopes are skipped and the rest are numbered without gaps, so every fade number
    // stays below FadeCount.
    for (const auto& envelope : list->Envelopes) count += !envelope->Automatic;
    Key(u"FadeCount", count);
    int32_t j = 0;
    for (const auto& envelope : list->Envelopes) {
      if (envelope->Automatic) continue;
      for (size_t k = 0; k < envelope->Points.size(); ++k) Point(name, j, int32_t(k), envelope->Points[k]);
      ++j;
    }
  }
  template <class TName>
  void Point(const TName& name, int32_t envelope, int32_t index, const TVolumeItem& point) {
    Section(u"Vol_", name, u"_", envelope, u"_", index);
    Key(u"0", point.Time);
    Key(u"1", point.Volume);
  }
  // Closes the last section with its empty line; Out is moved out, so a writer yields one text.
  UnicodeString Text() {
    if (Open) Put(LineEnd);
    Flush();
    return std::move(Out);
  }

 private:
  // The two characters backslash and n: line ends are written escaped, which keeps the whole
  // description on one line.
  static constexpr char16_t LineEnd[] = u"\\n";
  // Lines gather in Pending and reach the text a run of several items'
  // lines at a time, instead of one append per line or per character. A
  // section or key line is at most 48 characters (two line ends, the point
  // section of the longest envelope name and three numbers), so Pending
  // holds a run and one more line.
  static constexpr size_t RunLength = 448;
  static constexpr size_t LineLength = 64;

  // Called at the start of each line: with at most 448 characters pending, one more line still
  // fits in the 512-character buffer.
  void MakeRoom() {
    if (PendingLength > RunLength) Flush();
  }
  void Flush() {
    Out.append(Pending, PendingLength);
    PendingLength = 0;
  }
  void Put(char16_t c) { Pending[PendingLength++] = c; }
  // A fixed word, copied with its length known.
  template <size_t N>
  void Put(const char16_t (&word)[N]) {
    std::memcpy(Pending + PendingLength, word, (N - 1) * sizeof(char16_t));
    PendingLength += N - 1;
  }
  // Decimal, written backwards from the last digit in place.
  void Put(int32_t value) {
    // The magnitude is taken in unsigned arithmetic, so INT32_MIN gives 2147483648 without
    // overflow.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    if (value < 0) Put(u'-');
    size_t length = 1;
    // Digits are counted first and then written from the last: 305 reserves 3 places and writes 5,
    // 0 and 3 backwards.
    for (uint32_t rest = magnitude / 10; rest != 0; rest /= 10) ++length;
    PendingLength += length;
    char16_t* digit = Pending + PendingLength;
    do {
      *--digit = char16_t(u'0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
  }

  UnicodeString Out;
  char16_t Pending[RunLength + LineLength];
  size_t PendingLength = 0;
  bool Open = false;
};

}  // namespace

UnicodeString TCompositeParams::ToText() {
  // Room for the whole text at once (a long timeline runs to megabytes, and
  // growing it copies them): at most about 96 characters for an item's own
  // keys beside its file name, 44 for each volume point.
  size_t expected = 64;
  for (const TRef<TCompositeItem>& item : Items) {
    expected += 96 + item->FileName.size();
    for (const auto& envelope : item->Envelopes->Envelopes) expected += 44 * envelope->Points.size();
  }
  TDescriptionWriter writer(expected);
  writer.Section(u"Main");
  writer.Key(u"Duration", Duration);
  for (size_t i = 0; i < Items.size(); ++i) {
    const TCompositeItem* item = Items[i].get();
    int32_t name = int32_t(i);
    writer.Item(name, item->FileName, item->TimeLine, item->BeginTime, item->Duration);
    writer.Envelopes(name, item->Envelopes.get());
  }
  if (MainVolume && MainVolume->HasEnvelopes()) {
    writer.Section(u"MainVolume");
    writer.Envelopes(u"MainVolume", MainVolume.get());
  }
  return writer.Text();
}

// Produces the same text as ToText, but from plain values, without building items or envelope
// lists; each item's fades come from its flat Points split by EnvelopeSizes.
UnicodeString CompositeText(int32_t duration, std::span<const TCompositeItemValues> items) {
  size_t expected = 64;
  for (const TCompositeItemValues& item : items) expected += 96 + item.FileName.size() + 44 * item.Points.size();
  TDescriptionWriter writer(expected);
  writer.Section(u"Main");
  writer.Key(u"Duration", duration);
  for (size_t i = 0; i < items.size(); ++i) {
    const TCompositeItemValues& item = items[i];
    writer.Item(int32_t(i), item.FileName, item.TimeLine, item.BeginTime, item.Duration);
    writer.Envelopes(int32_t(i), item.Points, item.EnvelopeSizes);
  }
  return writer.Text();
}

// Clears first, so a failed load leaves no old items. Items are read as 0, 1, ... and the first
// missing or unreadable one ends the list. Returns true only for a duration of at least 1 ms and
// at least one item.
bool TCompositeParams::LoadFromText(const UnicodeString& text) {
  Clear();
  TRef<TIniFile> tree = JoinDescriptions(text);
  if (!tree) return false;
  Duration = tree->ReadInteger(u"Main", u"Duration", 0);
  for (int32_t i = 0;; ++i) {
    TRef<TCompositeItem> item = NewItem(u"", 0);
    if (!item->ReadFrom(tree.get(), i)) break;
    Items.push_back(item);
  }
  if (tree->FindSection(u"MainVolume")) {
    MainVolume = New<TVolumeParamsList>(false);
    MainVolume->ReadFrom(tree.get(), u"MainVolume");
  }
  return Duration >= 1 && !Items.empty();
}

// Builds one tree from descriptions laid end to end. Items are renumbered consecutively, their
// Vol_ sections follow the new numbers, and their TimeLine is shifted by the summed durations of
// the earlier parts. With two parts of 60000 ms, the second part's item 0 at 1000 ms moves to
// 61000 ms and Main Duration becomes 120000. Text that does not start with the identifier gives an
// empty tree.
TRef<TIniFile> JoinDescriptions(const UnicodeString& text) {
  auto joined = New<TIniFile>();
  const size_t idLength = CompositeIdentifier.size();
  UnicodeString rest = text;
  int32_t offset = 0;
  int32_t index = 0;
  while (rest.compare(0, idLength, CompositeIdentifier) == 0) {
    rest.erase(0, idLength);
    size_t next = rest.find(CompositeIdentifier);
    UnicodeString part = rest.substr(0, next);
    rest = next == UnicodeString::npos ? UnicodeString() : rest.substr(next);
    TRef<TIniFile> tree = ParseValue(part);
    // A part that does not parse is skipped and adds no items and no duration.
    if (!tree) continue;
    int32_t duration = tree->ReadInteger(u"Main", u"Duration", 0);
    for (int32_t i = 0; tree->FindSection(Str(i)); ++i, ++index) {
      UnicodeString from = Str(i), to = Str(index);
      CopySection(joined.get(), to, tree->FindSection(from));
      joined->WriteInteger(to, u"TimeLine", tree->ReadInteger(from, u"TimeLine", 0) + offset);
      UnicodeString volumes = u"Vol_" + from + u"_";
      TSectionList* sections = tree->GetSections();
      for (int32_t s = 0; s < sections->Count(); ++s) {
        UnicodeString name = sections->GetSection(s)->GetName();
        // The underscore in the prefix keeps item 1 from taking item 10's fades.
        if (name.compare(0, volumes.size(), volumes) == 0)
          CopySection(joined.get(), u"Vol_" + to + u"_" + name.substr(volumes.size()), sections->GetSection(s));
      }
    }
    TSectionList* sections = tree->GetSections();
    for (int32_t s = 0; s < sections->Count(); ++s) {
      UnicodeString name = sections->GetSection(s)->GetName();
      if (name == u"MainVolume" || name.compare(0, 15, u"Vol_MainVolume_") == 0)
        CopySection(joined.get(), name, sections->GetSection(s));
    }
    offset += duration;
    joined->WriteInteger(u"Main", u"Duration", offset);
  }
  return joined;
}

// Gives a log name such as "mix of a, b, c and 2 more (60000 ms)" for a description of five items;
// any other text is returned unchanged.
UnicodeString CompositeLogName(const UnicodeString& text) {
  if (!IsCompositeDescription(text)) return text;
  constexpr int32_t NamesShown = 3;
  TRef<TIniFile> mix = JoinDescriptions(text);
  UnicodeString names;
  int32_t count = 0;
  for (; mix->FindSection(Str(count)); ++count)
    if (count < NamesShown) names += (count > 0 ? u", " : u"") + mix->ReadString(Str(count), u"FileName", u"");
  if (count > NamesShown) names += u" and " + Str(count - NamesShown) + u" more";
  return u"mix of " + names + u" (" + Str(mix->ReadInteger(u"Main", u"Duration", 0)) + u" ms)";
}

bool IsCompositeDescription(const UnicodeString& text) {
  return !text.empty() && text.compare(0, CompositeIdentifier.size(), CompositeIdentifier) == 0;
}

// Reports a description as a composite in the standard PCM format with its Duration; returns false
// when the text is not a description or does not load.
bool CompositeMediaInfo(const UnicodeString& text, TMediaInfo& mediaInfo) {
  if (!IsCompositeDescription(text)) return false;
  auto params = New<TCompositeParams>();
  if (!params->LoadFromText(text)) return false;
  mediaInfo = TMediaInfo();
  mediaInfo.FormatCode = mfComposite;
  mediaInfo.DurationMs = uint32_t(params->Duration);
  mediaInfo.Format = StandardPcmFormat;
  return true;
}

TRef<TWavConverter> CreateCompositeConverter(TMusicPlayer* player, const UnicodeString& text) {
  return New<TCompositeConverter>(player, text);
}

// The resampler is made on first use, and the decoder's output buffer takes the target format too.
void SetTargetFormat(TWavConverter* decoder, const TWaveFormatEx& format) {
  if (!decoder->Resampler) decoder->Resampler = New<TPcmResampler>();
  decoder->TargetFormat = format;
  decoder->Output->Format = format;
}

// TCompositeItem2

TRef<TCompositeItem> TCompositeParams2::NewItem(const UnicodeString& fileName, int32_t timeLine) {
  return New<TCompositeItem2>(fileName, timeLine);
}

void TCompositeItem2::Dispose() {
  Close();
  TCompositeItem::Dispose();
}

// Without a set Duration, the item is taken to end 10000 ms after its media duration; SeekMs uses
// this to decide whether the item is already finished.
int64_t TCompositeItem2::EndTime() const {
  if (Duration == 0) return int64_t(TimeLine) + MediaInfo.DurationMs + 10000;
  return int64_t(TimeLine) + Duration;
}

// Does nothing once the item is open. The file name up to the last ? is used to probe the media
// and to choose the decoder. On any failure the item is closed, so it holds no stream or decoder,
// and a later call tries again.
bool TCompositeItem2::Open(TMusicPlayer* player) {
  if (Opened) return true;
  Player = player;
  if (!player || !StreamWrapper) return false;
  CloseStream = player->GetOnCloseStream();
  UnicodeString name = FileName;
  size_t question = name.rfind(u'?');
  UnicodeString filePart = question == UnicodeString::npos ? name : name.substr(0, question);
  if (MediaInfo.EmbeddedMpeg && MediaInfo.FormatCode == mfMpeg && MediaInfo.DataOffset != 0) {
    Stream = StreamWrapper->OpenShiftedStream(this, filePart, player->GetOnOpenStream(), MediaInfo.DataOffset);
    MediaInfo.DataOffset = 0;
  } else {
    Stream = StreamWrapper->OpenStream(this, name, player->GetOnOpenStream());
  }
  if (Stream) {
    TMediaInfoExtractor::GetMediaInfo(Stream.get(), filePart, MediaInfo);
    if (MediaInfo.FormatCode != mfNone) {
      StreamWrapper->StreamSeek(Stream.get(), 0, 0);
      if (MusicConverterFactory) Decoder = MusicConverterFactory(Stream.get(), filePart, MediaInfo);
      if (Decoder) {
        Decoder->Stream = Stream;
        Opened = Decoder->Open(MediaInfo);
      }
    }
  }
  if (!Opened) Close();
  return Opened;
}

// The decoder is dropped before its stream is handed back through the close callback taken at
// open.
void TCompositeItem2::Close() {
  Decoder.reset();
  if (Stream && StreamWrapper) StreamWrapper->CloseStream(this, std::move(Stream), CloseStream);
  Stream.reset();
  Opened = false;
}

// TCompositeConverter

void TCompositeConverter::Create(TMusicPlayer* player, const UnicodeString& text) {
  TWavConverter::Create();
  Player = player;
  Text = text;
  Params = New<TCompositeParams2>();
  MixOutput = New<TLocalBuffer>();
  MixOutput->Format = StandardPcmFormat;
}

void TCompositeConverter::Dispose() {
  Waiting.clear();
  Starting.clear();
  Active.clear();
  Finished.clear();
  MainVolume.reset();
  Params.reset();
  MixOutput.reset();
  TWavConverter::Dispose();
}

// Each item's envelopes are compiled up to where the item stops in the mix: an item of 20000 ms at
// 50000 ms in a 60000 ms mix is cut to 10000 ms, and its declick fade-out ends there. All items
// start in Waiting, and none is opened before the first SeekMs.
bool TCompositeConverter::Open(const TMediaInfo& mediaInfo) {
  SetTargetFormat(this, StandardPcmFormat);
  Params->LoadFromText(Text);
  for (auto& item : Params->Items) {
    auto* item2 = static_cast<TCompositeItem2*>(item.get());
    item2->Envelopes->CompileAll(std::min(item2->Duration, Params->Duration - item2->TimeLine));
    Waiting.push_back(item2);
  }
  if (Params->MainVolume) {
    Params->MainVolume->CompileAll(Params->Duration);
    MainVolume = Params->MainVolume;
  }
  SortWaiting();
  return TWavConverter::Open(mediaInfo);
}

// The sort is stable, so items with the same start keep their order in the description.
void TCompositeConverter::SortWaiting() {
  std::stable_sort(Waiting.begin(), Waiting.end(),
                   [](const TCompositeItem2* a, const TCompositeItem2* b) { return a->TimeLine < b->TimeLine; });
}

// Open does nothing for an item that is already open, so a reused item is seeked again here.
bool TCompositeConverter::OpenItem(TCompositeItem2* item, uint32_t seekMs) {
  if (!item->Open(Player)) return false;
  // Every source is resampled to the mix format.
  SetTargetFormat(item->Decoder.get(), StandardPcmFormat);
  item->Decoder->SeekMs(seekMs);
  return true;
}

// Returns every item to Waiting, then walks the items in start order. Items ended by ms go to
// Finished. Items started before ms open at BeginTime plus the time already played and go to
// Active. Items starting within 5000 ms open at BeginTime and go to Starting. The walk stops at
// the first later item. At 30000 ms, an item at 25000 ms with BeginTime 2000 opens 7000 ms into
// its file.
void TCompositeConverter::SeekMs(uint32_t ms) {
  Input->Used = 0;
  Output->Used = 0;
  MixOutput->Used = 0;
  Positioned = true;
  for (auto* list : {&Starting, &Active, &Finished}) {
    for (TCompositeItem2* item : *list) {
      // A StartOffset of -1 means the item mixes from the start of the block.
      item->StartOffset = -1;
      Waiting.push_back(item);
    }
    list->clear();
  }
  SortWaiting();
  Position = CompositeBytes(ms);
  for (size_t i = 0; i < Waiting.size();) {
    TCompositeItem2* item = Waiting[i];
    if (item->EndTime() <= int64_t(ms)) {
      Finished.push_back(item);
      Waiting.erase(Waiting.begin() + ptrdiff_t(i));
      continue;
    }
    if (int64_t(item->TimeLine) > int64_t(ms) + WindowMs) break;
    item->Envelopes->Seek(CompositeBytes(int64_t(ms) - item->TimeLine));
    bool running = int64_t(item->TimeLine) < int64_t(ms);
    uint32_t seek = running ? uint32_t(item->BeginTime + int64_t(ms) - item->TimeLine) : uint32_t(item->BeginTime);
    // An item that does not open stays in Waiting, and the walk goes on with the next one.
    if (!OpenItem(item, seek)) {
      ++i;
      continue;
    }
    (running ? Active : Starting).push_back(item);
    Waiting.erase(Waiting.begin() + ptrdiff_t(i));
  }
}

// Mixes one block of BlockBytes at Position into MixOutput. Samples are summed as int32 in Mix,
// the main volume is applied, and the result is clamped to 16 bits. If no seek has happened yet,
// it seeks to 0 first.
bool TCompositeConverter::MixBlock() {
  if (!Positioned) SeekMs(0);
  const uint32_t blockFrames = BlockBytes / 4;
  Mix.assign(BlockBytes / 2, 0);
  for (size_t i = 0; i < Starting.size();) {
    TCompositeItem2* item = Starting[i];
    int64_t start = CompositeBytes(item->TimeLine);
    // An item whose start falls within this block becomes active, with StartOffset set to its byte
    // offset in the block.
    if (start >= Position && start <= Position + BlockBytes) {
      item->StartOffset = int32_t(start - Position);
      Active.push_back(item);
      Starting.erase(Starting.begin() + ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  for (size_t i = 0; i < Active.size();) {
    TCompositeItem2* item = Active[i];
    uint32_t from = item->StartOffset >= 0 ? uint32_t(item->StartOffset) : 0;
    uint32_t request = BlockBytes - from;
    // origin is chosen so that Position - origin is the item's own position at byte from, which is
    // 0 in its first block. An item starting at byte 1000 in the block at 0 requests 3096 bytes
    // (774 frames), mixed from Mix[500].
    int64_t origin = CompositeBytes(item->TimeLine) - from;
    // The offset applies only to the first block; after that the item mixes whole blocks.
    item->StartOffset = -1;
    bool dataEnded = !item->Decoder->FillOutput(request);
    const int16_t* samples = reinterpret_cast<const int16_t*>(item->Decoder->Output->Data);
    bool ended = !MixItem(item, Position - origin, Mix.data() + from / 2, samples, request / 4);
    item->Decoder->Output->Consume(request);
    // An item leaves Active when its envelopes have all ended within this part or its decoder has
    // no more data.
    if (ended || dataEnded) {
      Finished.push_back(item);
      Active.erase(Active.begin() + ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  // The main volume is set to the block start and then stepped once per frame.
  if (MainVolume) MainVolume->Seek(Position);
  MixOutput->Reserve(BlockBytes);
  auto* out = reinterpret_cast<int16_t*>(MixOutput->WritePtr());
  for (uint32_t j = 0; j < blockFrames; ++j) {
    double e = 1.0;
    bool unity = true;
    if (MainVolume) {
      MainVolume->Step(Position + 4 * int64_t(j));
      e = MainVolume->Factor(unity);
    }
    for (int c = 0; c < 2; ++c) {
      int32_t p = Mix[2 * j + c];
      // Between 0.99 and 1.01 the sample passes unchanged, at or below 0.001 it becomes 0, and
      // otherwise it is scaled and rounded away from zero.
      if (!unity) {
        // Clamped before the conversion: a damaged level (a factor of
        // thousands) would leave int's range; the result is clamped to 16
        // bits below anyway.
        if (e >= 1.01 || (e > 0.001 && e < 0.99))
          p = RoundAway(std::clamp(p * e, -32768.0, 32767.0));
        else if (e <= 0.001)
          p = 0;
      }
      // The sum of the items is clamped here even when no main volume applies.
      out[2 * j + c] = int16_t(std::clamp(p, -32768, 32767));
    }
  }
  MixOutput->Used += BlockBytes;
  int64_t blockStart = Position;
  Position += BlockBytes;
  int64_t window = CompositeBytes(WindowMs);
  // With Position advanced, waiting items that start within 5000 ms are opened at BeginTime and
  // moved to Starting; because Waiting is sorted, the loop stops at the first one beyond that.
  for (size_t i = 0; i < Waiting.size();) {
    TCompositeItem2* item = Waiting[i];
    int64_t start = CompositeBytes(item->TimeLine);
    if (start > Position + window) break;
    // An item whose start has passed failed to open: the later ones still
    // play.
    if (start < Position || !OpenItem(item, uint32_t(item->BeginTime))) {
      ++i;
      continue;
    }
    Starting.push_back(item);
    Waiting.erase(Waiting.begin() + ptrdiff_t(i));
  }
  // True while the block just mixed began before the mix duration, so the block that crosses the
  // end is still delivered; on false, ConvertInput ends the stream.
  return blockStart < CompositeBytes(Params->Duration);
}

// Adds frames of one item's samples, scaled by its envelopes, into mix, starting at the item's own
// byte position at. end is the largest of the envelopes' StepRun results, the frame at which the
// last one ended, and only frames before it are added. Returns false when the envelopes all ended
// within these frames.
bool TCompositeConverter::MixItem(TCompositeItem2* item, int64_t at, int32_t* __restrict mix, const int16_t* __restrict samples,
                                  uint32_t frames) {
  TVolumeParamsList* envelopes = item->Envelopes.get();
  envelopes->Seek(at);
  // Each envelope's factors for the part, then their product: the frames
  // up to the first at which all have ended.
  Factors.assign(frames, 1.0);
  EnvelopeFactors.resize(frames);
  uint32_t end = 0;
  bool huge = false;
  for (auto& envelope : envelopes->Envelopes) {
    end = std::max(end, envelope->StepRun(at, frames, EnvelopeFactors.data()));
    for (uint32_t f = 0; f < frames; ++f) Factors[f] *= EnvelopeFactors[f];
  }
  // Only the frames that are mixed are checked for a factor above 10.
  for (uint32_t f = 0; f < end; ++f) huge = huge || Factors[f] > 10;
  if (huge) {
    // Factors this far off come from a damaged envelope: the frame-by-frame
    // rule restarts the envelopes at the part's start whenever it sees one.
    envelopes->Seek(at);
    end = frames;
    for (uint32_t f = 0; f < frames; ++f) {
      if (envelopes->Step(at + 4 * int64_t(f))) {
        end = f;
        break;
      }
      bool unity;
      double u = envelopes->Factor(unity);
      if (u > 10) {
        envelopes->Seek(at);
        envelopes->Step(at);
        u = envelopes->Factor(unity);
      }
      // Still huge after the restart (a level of thousands from the part's
      // start): held, so that a sample's part stays within int.
      Factors[f] = unity ? 1.0 : std::min(u, MaxItemFactor);
    }
  }
  // Within the unity band the samples pass unchanged (times 1), below
  // 0.00001 they are left out (times 0); one loop without branches.
  double* __restrict factors = Factors.data();
  for (uint32_t f = 0; f < end; ++f) {
    double u = factors[f];
    factors[f] = u >= 0.99 && u < 1.01 ? 1.0 : u > 0.00001 ? u : 0.0;
  }
  for (uint32_t f = 0; f < end; ++f) {
    double left = samples[2 * f] * factors[f], right = samples[2 * f + 1] * factors[f];
    // Each product is rounded half away from zero before it is added: 2.5 adds 3 and -2.5 adds -3.
    mix[2 * f] += int32_t(left + std::copysign(0.5, left));
    mix[2 * f + 1] += int32_t(right + std::copysign(0.5, right));
  }
  return end == frames;
}

// The input buffer is ignored; the mixed block is what goes on to the base conversion.
bool TCompositeConverter::ConvertInput(TLocalBuffer*) {
  if (!MixBlock()) return false;
  return TWavConverter::ConvertInput(MixOutput.get());
}

void InitCompositeDecoder() {
  // Installs this file's functions as the hooks through which the player recognises, describes,
  // plays and names descriptions.
  TrackNameFilter = &IsCompositeDescription;
  CompositeMediaInfoHook = &CompositeMediaInfo;
  CreateCompositeConverterHook = &CreateCompositeConverter;
  SoundLogNameHook = &CompositeLogName;
}

void DoneCompositeDecoder() {
  // The track name filter is cleared only if it is still this file's; the other hooks are cleared
  // unconditionally.
  if (TrackNameFilter == &IsCompositeDescription) TrackNameFilter = nullptr;
  CompositeMediaInfoHook = nullptr;
  CreateCompositeConverterHook = nullptr;
  SoundLogNameHook = nullptr;
}
