// Animated GIFs as videos: a frame source of fully composed BGRA frames.
// It keeps where each frame starts in the stream and the composite of every
// tenth frame (the key frames), or of fewer where their screens would hold
// more than the picture decode budget in all; any frame is composed from
// the previous one or rebuilt from the nearest key composite before it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kvStream.h"
#include "imaging/FPReadGif.h"
#include "imaging/kvBitmap.h"
#include "media/kvVideoSource.h"

class TGifFrameData : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  TRef<TDirectBitmap> Composite;  // key frames only, once composed
  TGifFrameRect Rect;
  uint8_t DescriptorFlags = 0;
  TGifGraphicControl Control;
  bool KeyFrame = false;
  int32_t PreviousDisposal = -1;
  TRect PreviousRect;          // left, top, right, bottom of the frame before
  int32_t RestoreIndex = -1;   // for a previous disposal of 3
  int64_t StreamPosition = 0;  // right after this frame
};

class TGifVideoSource : public TFrameSource {
 public:
  void Create(TStream* stream, const UnicodeString& fileName);

  bool SeekToFrame(int32_t index) override;
  bool ReadFrameYUV(TYUVImage* image) override;
  bool ReadFrameBitmap(TSysBitmap* bitmap) override;

  bool IsValid() const { return HeaderValid; }
  // The frame shown at t ms into one pass.
  int32_t FrameAtTime(double t) const;
  // The frame a frame index of the source shows, looping as the file says.
  int32_t FrameOfIndex(int32_t index) const;
  int32_t GetFrameTotal() const { return int32_t(Frames.size()); }
  int32_t GetLoopCount() const { return LoopCount; }
  // How many frames were decoded since the source opened.
  int32_t DecodedFrames() const { return Decodes; }
  // Every how many frames a key composite is kept.
  int32_t GetKeyFrameStep() const { return KeyStep; }
  // The pixels of the key composites kept now.
  int64_t KeptCompositePixels() const;

 protected:
  void Dispose() override;

 private:
  bool Load();
  bool ComposeFrame(int32_t index, TSysBitmap* target);
  TRef<TDirectBitmap> DecodeFrame(int32_t index);
  void ComposeOnto(int32_t index, TDirectBitmap* canvas, TDirectBitmap* previous);
  void ExtractKeyFrames(int32_t from, int32_t to);
  TRef<TDirectBitmap> NewCanvas() const;

  TRef<TStream> Stream;
  UnicodeString FileName;
  TRef<TFPReaderGif> Reader;
  bool HeaderValid = false;
  int32_t ScreenWidth = 0, ScreenHeight = 0;
  int32_t LoopCount = 0;
  int32_t KeyStep = 10;
  std::vector<TRef<TGifFrameData>> Frames;
  std::vector<int32_t> EndTimes;  // cumulative, ms
  TRef<TDirectBitmap> Working;
  int32_t LastComposed = -1;
  int32_t Requested = 0;
  int32_t Decodes = 0;
};

// The factory link for ".gif" names; every other name goes down the chain.
TRef<TFrameSource> CreateGifFrameSource(TStream* stream, bool ownsStream, const UnicodeString& fileName,
                                        bool useHardware, bool useThreads);

void InitGifVideoSource();
void DoneGifVideoSource();
