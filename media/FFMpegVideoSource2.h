// The FFmpeg frame source: a video file decoded frame by frame, positioned
// by stepping forward over short distances and by seeking otherwise. It
// asks for hardware decoding where that pays (within a process-wide budget
// of decoders) and falls back to software when the hardware path fails.
#pragma once

#include <cstdint>

#include "media/FFMpegDll2.h"
#include "media/FFMpegUtils2.h"
#include "media/kvVideoSource.h"

// At most this many sources hold a hardware slot at a time.
inline constexpr int32_t MaxHardwareDecoders = 10;
// Consecutive failed seeks on the hardware path before software takes over.
inline constexpr int32_t MaxHardwareErrors = 5;

bool AcquireHardwareDecoder();
void ReleaseHardwareDecoder();
int32_t HardwareDecodersInUse();

class TVideoSource2 : public TFrameSource {
 public:
  // A source whose open failed has no decoder (HasDecoder).
  void Create(TStream* stream, bool ownsStream, const UnicodeString& fileName, bool useHardware, bool useThreads);

  bool SeekToFrame(int32_t index) override;
  UnicodeString GetPixelFormatName() override;
  bool ReadFrameYUV(TYUVImage* image) override;
  bool ScalesFrames() const override { return true; }
  bool ReadFrameBitmap(TSysBitmap* bitmap) override;
  bool UsesHardwareDecoder() override { return HardwareAllowed; }

  bool HasDecoder() const { return Decoder != nullptr; }
  TFFMpegVideo* GetDecoder() const { return Decoder.get(); }
  int32_t GetCurrentFrame() const { return CurrentFrame; }
  int32_t GetFrameLimit() const { return FrameLimit; }

  // Logged by the hardware fallback; tests shorten it.
  int32_t HardwareErrors = 0;
  // The clip was refused for its frames' size or the budget (logged once):
  // no second open in software.
  bool Refused = false;

 protected:
  void Dispose() override;

 private:
  bool Open();
  bool SeekDecoder(int64_t timestampUs);
  bool Seek(int32_t index);
  // The frame a decoded frame's timestamp falls on.
  int32_t FrameOfTimestamp(int64_t timestampUs) const;
  // Marks the frames from n to the current one as lost; false.
  bool LoseFramesFrom(int32_t n);
  void ReturnHardwareSlot();
  void Rewind();

  UnicodeString FileName;
  TRef<TStream> Stream;
  bool OwnsStream = false;
  int64_t StartPosition = 0;
  bool HardwareAllowed = false;
  bool HardwareActive = false;
  bool UseThreads = false;
  TRef<TFFMpegVideo> Decoder;
  double MicrosPerFrame = 0;
  double FramesPerMicro = 0;
  int32_t CurrentFrame = -1;
  int32_t FrameLimit = 0;
  // The first frame lost to damage before CurrentFrame; -1 when none.
  int32_t LostFrom = -1;
  // The decoder's count of skipped packets before its last seek.
  int64_t SkippedAtSeek = 0;
  TRef<TFFVideoFormatConvertor> YUVConvertor;
  TRef<TFFVideoFormatConvertor> BitmapConvertor;
};

// The last link of the factory chain.
TRef<TFrameSource> CreateFFmpegFrameSource(TStream* stream, bool ownsStream, const UnicodeString& fileName,
                                           bool useHardware, bool useThreads);

void InitFFMpegVideoSource2();
void DoneFFMpegVideoSource2();
