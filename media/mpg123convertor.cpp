/*
 * Adapts TMP3Decoder to the TWavConverter block loop. Open opens the decoder on the converter's
 * stream and sets Decoded to the file's rate and channels at 16 bits. Each ConvertInput then
 * appends one decoded block to Decoded and passes it to the base converter.
 */
#include "media/mpg123convertor.h"

#include <cstring>

#include "core/sxExceptions.h"

void TMPG123Convertor2::Create(const UnicodeString& fileName) {
  TWavConverter::Create();
  FileName = fileName;
  Decoded = New<TLocalBuffer>();
  BlockSize = 4096;
}

void TMPG123Convertor2::Dispose() {
  Decoder.reset();
  Decoded.reset();
  TWavConverter::Dispose();
}

bool TMPG123Convertor2::Open(const TMediaInfo& mediaInfo) {
  if (!TWavConverter::Open(mediaInfo)) return false;
  if (!Decoder) Decoder = New<TMP3Decoder>();
  if (!Stream || !Decoder->Open(Stream.get(), FileName)) return false;
  // A stream with no measurable length is treated as one that cannot be opened.
  if (Decoder->DurationMs <= 0) return false;
  Decoded->Format = PcmFormat(uint32_t(Decoder->Rate), uint16_t(Decoder->Channels), 16);
  Decoded->Grow(uint32_t(BlockSize));
  return true;
}

bool TMPG123Convertor2::ConvertInput(TLocalBuffer*) {
  Assert(Decoder.get() != nullptr, u"", "mpg123convertor", 151);
  if (Decoder->Read()) {
    auto n = uint32_t(Decoder->BytesDone);
    if (Decoded->FreeSpace() < n) Decoded->Grow(n);
    std::memcpy(Decoded->WritePtr(), Decoder->Data(), n);
    Decoded->Used += n;
  }
  // Once the decoder adds nothing and Decoded is empty, false is returned without calling the
  // base.
  if (Decoded->Used == 0) return false;
  return TWavConverter::ConvertInput(Decoded.get());
}

void TMPG123Convertor2::SeekMs(uint32_t ms) {
  if (!Decoder || Decoder->DurationMs <= 0) return;
  // Every buffer is emptied, so no PCM from before the seek plays after it.
  Input->Used = 0;
  Decoded->Used = 0;
  Output->Used = 0;
  Decoder->SeekMs(ms);
}
