#include "media/FFMpegConverter2.h"

#include <cmath>
#include <cstring>

#include "core/sxExceptions.h"

void TFFMpegConverter2::Create(const UnicodeString& fileName) {
  TWavConverter::Create();
  FileName = fileName;
  Decoded = New<TLocalBuffer>();
  BlockSize = 4096;
}

void TFFMpegConverter2::Dispose() {
  Audio.reset();
  Decoded.reset();
  TWavConverter::Dispose();
}

bool TFFMpegConverter2::Open(const TMediaInfo& mediaInfo) {
  if (!TWavConverter::Open(mediaInfo)) return false;
  if (!Audio) Audio = New<TFFMpegAudio>();
  if (!Stream || !Audio->Open(Stream.get(), FileName) || Audio->AudioStreamCount() < 1) return false;
  Decoded->Format = PcmFormat(uint32_t(Audio->OutSampleRate), uint16_t(Audio->OutChannels),
                              uint16_t(8 * Audio->OutBytesPerSample));
  Decoded->Grow(uint32_t(BlockSize));
  return true;
}

namespace {
// Gaps shorter than this are timestamp rounding; longer ones than the cap
// are taken for broken timestamps, not for lost sound.
constexpr int64_t MinGapUs = 2000;
constexpr int64_t MaxGapUs = 10000000;
// Without packets known to be lost, only a jump longer than any codec's
// frame is a discontinuity: a step between frames of a file that decodes
// (a block size change, rounding of the container's times) is none.
constexpr int64_t MinJumpUs = 500000;
}  // namespace

void TFFMpegConverter2::FillGapBefore(int64_t chunkUs) {
  if (NextChunkUs < 0 || chunkUs < 0) return;
  const int64_t gap = chunkUs - NextChunkUs;
  if (gap < MinGapUs || gap > MaxGapUs) return;
  if (!Audio->ChunkFollowsLostPackets() && gap < MinJumpUs) return;
  const uint32_t frameBytes = uint32_t(Audio->OutChannels * Audio->OutBytesPerSample);
  const auto n = uint32_t(std::llround(double(gap) * Audio->OutSampleRate / 1000000)) * frameBytes;
  if (Decoded->FreeSpace() < n) Decoded->Grow(n);
  std::memset(Decoded->WritePtr(), 0, n);
  Decoded->Used += n;
}

bool TFFMpegConverter2::ConvertInput(TLocalBuffer*) {
  Assert(Audio.get() != nullptr, u"", "FFMpegConverter2", 152);
  if (Audio->DecodeNextChunk()) {
    // Packets lost to damage leave silence in their place: the sound after
    // them stays in step with the picture.
    const int64_t at = Audio->ChunkTimestampUs();
    FillGapBefore(at);
    auto n = uint32_t(Audio->ChunkBytes());
    if (Decoded->FreeSpace() < n) Decoded->Grow(n);
    if (n > 0) std::memcpy(Decoded->WritePtr(), Audio->ChunkData(), n);
    Decoded->Used += n;
    if (at >= 0)
      NextChunkUs = at + Audio->ChunkDurationUs();
    else if (NextChunkUs >= 0)
      NextChunkUs += Audio->ChunkDurationUs();
  }
  if (Decoded->Used == 0) return false;
  return TWavConverter::ConvertInput(Decoded.get());
}

void TFFMpegConverter2::SeekMs(uint32_t ms) {
  if (!Audio || Audio->AudioStreamCount() < 1) return;
  Input->Used = 0;
  Decoded->Used = 0;
  Output->Used = 0;
  NextChunkUs = -1;
  Audio->Seek(int64_t(ms) * 1000);
}
