// Composite mix descriptions: which files play where on one time line and
// how loud, in one text ("9213AB40-..." followed by an object text saved
// as one line), the model it is read into (items with volume envelopes, a
// main volume), and TCompositeConverter, the decoder that plays a
// description as one stream: the sum of its sources, each decoded by its
// own decoder, placed at its time line and shaped by its envelopes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/kvIni.h"
#include "media/MusicClasses.h"

extern const UnicodeString CompositeIdentifier;

// Bytes of the mix format (44100 Hz stereo 16-bit) before time ms.
int64_t CompositeBytes(int64_t ms);

struct TVolumeItem {
  int32_t Time = 0;    // ms
  int32_t Volume = 0;  // thousandths
};

struct TVolumeItem2 {
  int64_t EndPosition = 0;  // bytes of the mix format
  double Slope = 0;         // factor change per frame
  bool Last = false;
  double EndFactor = 0;
  bool Flat = false;
};

// One envelope: points, compiled into segments for an end time, stepped
// frame by frame.
class TVolumeParams : public TRefObject {
 public:
  void AddPoint(int32_t time, int32_t volume) { Points.push_back({time, volume}); }
  void Compile(int32_t endTime);
  void Seek(int64_t position);
  void Step(int64_t position);
  // Steps frames frames from position on (as Step does, 4 bytes a frame)
  // and writes each frame's factor, 1.0 within the unity band. The first
  // frame at which the envelope has ended (frames when it has not).
  uint32_t StepRun(int64_t position, uint32_t frames, double* factors);
  bool HasEnded() const { return Ended; }

  std::vector<TVolumeItem> Points;
  std::vector<TVolumeItem2> Segments;
  double Factor = 1.0;
  int32_t SegmentIndex = 0;
  bool Unity = true;
  bool Automatic = false;

 private:
  void SetFactor(double factor);
  bool Ended = false;
};

// Envelopes that multiply together; with de-click, compiling adds a 10 ms
// fade at both ends.
class TVolumeParamsList : public TRefObject {
 public:
  void Create(bool declick);

  TVolumeParams* AddEnvelope();
  void CompileAll(int32_t endTime);
  void Seek(int64_t position);
  // True when every envelope has ended.
  bool Step(int64_t position);
  double Factor() const;
  // The same, and whether every envelope is within the unity band.
  double Factor(bool& allUnity) const;
  bool AllUnity() const;
  bool HasEnvelopes() const { return !Envelopes.empty(); }
  // name: the section holding FadeCount ("0", "MainVolume").
  bool ReadFrom(TIniFile* tree, const UnicodeString& name);
  void WriteTo(TIniFile* tree, const UnicodeString& name);

  std::vector<TRef<TVolumeParams>> Envelopes;
  bool Declick = false;

 private:
  void DropAutomatic();
};

class TCompositeItem : public TRefObject {
 public:
  void Create(const UnicodeString& fileName, int32_t timeLine);

  TVolumeParams* AddEnvelope() { return Envelopes->AddEnvelope(); }
  // A volume curve stored with a music item: "position:factor,..." with
  // sample positions at 44100 Hz from the file's start and 16.16 factors.
  // Points past the item's duration end it at the duration, interpolated.
  // Malformed text adds nothing and answers false, so one bad curve does
  // not keep the show from opening.
  bool AddVolumeParams(UnicodeStringView text);
  bool ReadFrom(TIniFile* tree, int32_t index);
  void WriteTo(TIniFile* tree, int32_t index, int32_t timeLineOffset);

  UnicodeString FileName;
  int32_t TimeLine = 0;
  int32_t BeginTime = 0;
  int32_t Duration = 0;
  TRef<TVolumeParamsList> Envelopes;
};

// The points of a volume curve stored with a music item (see
// TCompositeItem::AddVolumeParams) appended to Points, for an item that
// plays Duration ms from BeginTime in its file. False, with nothing
// appended, for malformed text.
bool AppendVolumeParams(UnicodeStringView text, int32_t beginTime, int32_t duration, std::vector<TVolumeItem>& points);

// A description's item as plain values: its envelopes' points one after
// another, EnvelopeSizes telling how many belong to each.
struct TCompositeItemValues {
  UnicodeStringView FileName;
  int32_t TimeLine = 0;
  int32_t BeginTime = 0;
  int32_t Duration = 0;
  std::span<const TVolumeItem> Points;
  std::span<const uint32_t> EnvelopeSizes;
};

// The text TCompositeParams::ToText gives for these items (without a main
// volume), for a reader that lays out many items without making their
// objects.
UnicodeString CompositeText(int32_t duration, std::span<const TCompositeItemValues> items);

class TCompositeParams : public TRefObject {
 public:
  void Create();

  TCompositeItem* AddItem(const UnicodeString& fileName, int32_t timeLine);
  void RemoveItem(TCompositeItem* item);
  void Clear();
  TVolumeParams* AddMainVolumeEnvelope();
  UnicodeString ToText();
  bool LoadFromText(const UnicodeString& text);

  std::vector<TRef<TCompositeItem>> Items;
  int32_t Duration = 0;
  TRef<TVolumeParamsList> MainVolume;

 protected:
  void Dispose() override;
  virtual TRef<TCompositeItem> NewItem(const UnicodeString& fileName, int32_t timeLine);
};

// Joins the descriptions that follow each other in text into one tree:
// items renumbered and shifted by the durations before them.
TRef<TIniFile> JoinDescriptions(const UnicodeString& text);

// The hooks (installed by unit CompositeDecoder).
bool IsCompositeDescription(const UnicodeString& text);
// A mix description by the files it mixes and its length, any other name as
// it is.
UnicodeString CompositeLogName(const UnicodeString& text);
bool CompositeMediaInfo(const UnicodeString& text, TMediaInfo& mediaInfo);
TRef<TWavConverter> CreateCompositeConverter(TMusicPlayer* player, const UnicodeString& text);

// An item as the mixer plays it.
class TCompositeItem2 : public TCompositeItem {
 public:
  bool Open(TMusicPlayer* player);
  void Close();
  int64_t EndTime() const;

  TMusicPlayer* Player = nullptr;
  TRef<TWavConverter> Decoder;
  TMediaInfo MediaInfo;
  bool Opened = false;
  TRef<TStream> Stream;
  TStreamCloseHook CloseStream;
  int32_t StartOffset = -1;

 protected:
  void Dispose() override;
};

class TCompositeParams2 : public TCompositeParams {
 protected:
  TRef<TCompositeItem> NewItem(const UnicodeString& fileName, int32_t timeLine) override;
};

class TCompositeConverter : public TWavConverter {
 public:
  static constexpr uint32_t BlockBytes = 10000;  // 2500 frames

  void Create(TMusicPlayer* player, const UnicodeString& text);

  bool Open(const TMediaInfo& mediaInfo) override;
  void SeekMs(uint32_t ms) override;

 protected:
  void Dispose() override;
  bool ReadInput() override { return true; }
  bool ConvertInput(TLocalBuffer* source) override;

 private:
  bool MixBlock();
  // Adds an item's part of the block to the mix; false when its envelopes
  // ended in it.
  bool MixItem(TCompositeItem2* item, int64_t at, int32_t* mix, const int16_t* samples, uint32_t frames);
  bool OpenItem(TCompositeItem2* item, uint32_t seekMs);
  void SortWaiting();

  std::vector<TCompositeItem2*> Waiting, Starting, Active, Finished;
  UnicodeString Text;
  TRef<TCompositeParams2> Params;
  TMusicPlayer* Player = nullptr;
  TRef<TLocalBuffer> MixOutput;
  int64_t Position = 0;
  std::vector<int32_t> Mix;
  std::vector<double> Factors, EnvelopeFactors;
  bool Positioned = false;
  TRef<TVolumeParamsList> MainVolume;
};

// Sets the decoder's output to a format (a resampler converts into it).
void SetTargetFormat(TWavConverter* decoder, const TWaveFormatEx& format);

void InitCompositeDecoder();
void DoneCompositeDecoder();
