#include "media/FFMpegConverter2.h"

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

bool TFFMpegConverter2::ConvertInput(TLocalBuffer*) {
  Assert(Audio.get() != nullptr, u"", "FFMpegConverter2", 152);
  if (Audio->DecodeNextChunk()) {
    auto n = uint32_t(Audio->ChunkBytes());
    if (Decoded->FreeSpace() < n) Decoded->Grow(n);
    if (n > 0) std::memcpy(Decoded->WritePtr(), Audio->ChunkData(), n);
    Decoded->Used += n;
  }
  if (Decoded->Used == 0) return false;
  return TWavConverter::ConvertInput(Decoded.get());
}

void TFFMpegConverter2::SeekMs(uint32_t ms) {
  if (!Audio || Audio->AudioStreamCount() < 1) return;
  Input->Used = 0;
  Decoded->Used = 0;
  Output->Used = 0;
  Audio->Seek(int64_t(ms) * 1000);
}
