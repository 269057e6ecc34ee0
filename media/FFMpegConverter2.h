// The decoder of everything FFmpeg opens and no decoder of our own takes:
// TFFMpegAudio's chunks (44.1 kHz stereo 16-bit) fed into the block loop.
#pragma once

#include "media/FFMpegDll2.h"
#include "media/WavConverter.h"

class TFFMpegConverter2 : public TWavConverter {
 public:
  // FFmpeg guesses the container from the name.
  void Create(const UnicodeString& fileName);
  bool Open(const TMediaInfo& mediaInfo) override;
  void SeekMs(uint32_t ms) override;

  UnicodeString FileName;
  TRef<TFFMpegAudio> Audio;
  TRef<TLocalBuffer> Decoded;
  // Where the next chunk is due (microseconds of the stream); -1 until the
  // first chunk after opening or seeking.
  int64_t NextChunkUs = -1;

 protected:
  void Dispose() override;
  bool ReadInput() override { return true; }
  bool ConvertInput(TLocalBuffer* source) override;

 private:
  // Silence for the time between the chunk due and the chunk decoded, when
  // packets were lost between them.
  void FillGapBefore(int64_t chunkUs);
};
