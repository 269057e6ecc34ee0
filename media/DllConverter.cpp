/*
 * Decodes through an external decoder library. Open creates the library's decoder with Decoded as
 * its user value. The library then hands PCM to AppendPcm, which appends it to Decoded. Each
 * ConvertInput runs one Decode call and passes whatever Decoded holds to the base converter's
 * conversion. SeekMs empties the buffers and moves the library's position.
 */
#include "media/DllConverter.h"

#include <cstring>

namespace {
uint32_t AppendPcm(void* user, const void* data, uint32_t size) {
  auto* buffer = static_cast<TLocalBuffer*>(user);
  // Called from the library's C code: nothing may be thrown through it.
  try {
    buffer->Reserve(size);
    if (size > 0) std::memcpy(buffer->WritePtr(), data, size);
    buffer->Used += size;
  } catch (...) {
  }
  // A failed reserve or copy drops that chunk, and the library is still told the count actually
  // held.
  return buffer->Used;
}
}  // namespace

void TDllConverter::Create(std::shared_ptr<TDllDec> decoder) {
  TWavConverter::Create();
  Decoder = std::move(decoder);
  Decoded = New<TLocalBuffer>();
  BlockSize = 4096;
}

void TDllConverter::Dispose() {
  if (Handle && Decoder) Decoder->DestroyDecoder(Handle);
  Handle = nullptr;
  Decoder.reset();
  Decoded.reset();
  TWavConverter::Dispose();
}

bool TDllConverter::Open(const TMediaInfo& mediaInfo) {
  bool result = TWavConverter::Open(mediaInfo);
  TWaveFormatEx format = PcmFormat(mediaInfo.Format.SamplesPerSec, mediaInfo.Format.Channels, 16);
  format.FormatTag = mediaInfo.Format.FormatTag;
  format.ExtraSize = mediaInfo.Format.ExtraSize;
  Decoded->Format = format;
  // Room for one block is reserved before the library can write into the buffer.
  Decoded->Grow(uint32_t(BlockSize));
  // Without a decoder or stream, Handle stays null, so ConvertInput decodes nothing.
  if (Decoder && Stream) Handle = Decoder->CreateDecoder(Stream.get(), &StreamCallbacks, 0, Decoded.get(), &AppendPcm);
  return result;
}

bool TDllConverter::ConvertInput(TLocalBuffer*) {
  if (Handle) Decoder->Decode(Handle);
  // False once the library has produced nothing more.
  if (Decoded->Used == 0) return false;
  return TWavConverter::ConvertInput(Decoded.get());
}

void TDllConverter::SeekMs(uint32_t ms) {
  if (!Handle) return;
  // Emptying all three buffers keeps sound decoded before the seek from playing after it.
  Input->Used = 0;
  Decoded->Used = 0;
  Output->Used = 0;
  uint32_t position = ms;
  Decoder->SetPosition(Handle, position);
}
