/*
 * Decodes WAVE data block by block into Output. Open sets the buffer sizes, the input format and,
 * for float, 24- or 32-bit input, a resampler to the standard format. SeekMs moves the stream to a
 * frame-aligned byte offset. FillOutput repeats ReadInput then ConvertInput until Output holds the
 * bytes asked for, padding with silence once input ends.
 */
#include "media/WavConverter.h"

#include <cmath>
#include <cstring>

#include "media/MusicTypes.h"

const TWaveFormatEx StandardPcmFormat = PcmFormat(44100, 2, 16);

void TWavConverter::Create() {
  TRefObject::Create();
  BlockSize = 4096;
  Input = New<TLocalBuffer>();
  Output = New<TLocalBuffer>();
}

void TWavConverter::Dispose() {
  Resampler.reset();
  Input.reset();
  Output.reset();
  Stream.reset();
  TRefObject::Dispose();
}

bool TWavConverter::Open(const TMediaInfo& mediaInfo) {
  const TWaveFormatEx& format = mediaInfo.Format;
  bool resample = mediaInfo.FormatCode == 3 || format.BitsPerSample == 24 || format.BitsPerSample == 32;
  // Layouts the resampler cannot read would never advance it: refuse them.
  if (resample && !TPcmResampler::SupportsInput(format)) return false;
  // 12288 is a multiple of 3 and 6, so mono and stereo 24-bit blocks are whole frames.
  if (format.BitsPerSample == 24) BlockSize = 12288;
  // Whole frames only, so that the resampler never sees a partial one.
  if (resample && format.BlockAlign > 0) BlockSize -= BlockSize % format.BlockAlign;
  Input->Format = format;
  Output->Format = format;
  Input->Grow(uint32_t(BlockSize));
  Output->Grow(uint32_t(BlockSize));
  MediaInfo = mediaInfo;
  // SeekMs reads Input's format, so it must follow its setting above.
  SeekMs(0);
  if (resample) {
    if (!Resampler) Resampler = New<TPcmResampler>();
    TargetFormat = StandardPcmFormat;
    // Without resampling, Output keeps the source's format.
    Output->Format = StandardPcmFormat;
  }
  return true;
}

void TWavConverter::SeekMs(uint32_t ms) {
  Input->Used = 0;
  Output->Used = 0;
  if (!Stream) return;
  uint32_t a = Input->Format.AvgBytesPerSec;
  uint32_t b = Input->Format.BlockAlign;
  int64_t position = MediaInfo.DataOffset;
  // Example: 176400 bytes per second, BlockAlign 4, 1500 ms gives 264600 bytes past the data
  // offset.
  if (a != 0 && b != 0) position += int64_t(b) * (int64_t(std::nearbyint(double(a) * ms / 1000.0)) / b);
  // Without a byte rate the data still starts at its offset: the header is
  // never played.
  StreamWrapper->StreamSeek(Stream.get(), position, 0);
}

bool TWavConverter::ReadInput() {
  // Reading stops at the end of the data chunk, so trailing chunks are never decoded.
  return Input->ReadFrom(Stream.get(), int64_t(MediaInfo.DataOffset) + int64_t(MediaInfo.DataSize));
}

bool TWavConverter::ConvertInput(TLocalBuffer* source) {
  if (!Resampler || SameWaveFormat(source->Format, TargetFormat)) {
    Output->Reserve(source->Used);
    Output->AppendFrom(source);
    return true;
  }
  uint32_t frameBytes = source->Format.BlockAlign;
  if (frameBytes == 0) frameBytes = uint32_t(source->Format.Channels * source->Format.BitsPerSample / 8);
  // Example: 1000 bytes of 6-byte frames passes 996 to the resampler.
  uint32_t whole = frameBytes ? source->Used - source->Used % frameBytes : source->Used;
  uint32_t n = Resampler->Prepare(source->Format, TargetFormat, whole);
  if (n > 0) {
    Output->Reserve(n);
    Resampler->Convert(source->Data, Output->WritePtr());
    Output->Used += n;
  }
  // A partial frame (the end of a data chunk that is not whole) is dropped.
  source->Consume(source->Used);
  return true;
}

bool TWavConverter::FillOutput(uint32_t bytes) {
  // Already full means success without reading.
  bool result = Output->Used >= bytes;
  while (Output->Used < bytes) {
    if (ReadInput()) {
      result = true;
      if (!ConvertInput(Input.get())) {
        result = false;
        if (Output->Capacity < bytes) Output->Grow(bytes - Output->Capacity);
        // A failed conversion pads with zeros and reports false.
        std::memset(Output->WritePtr(), 0, bytes - Output->Used);
        Output->Used = bytes;
      }
    } else {
      // At the end of input, true only if real data remained before the silence.
      result = Output->Used != 0;
      if (Output->Capacity < bytes) Output->Grow(bytes - Output->Capacity);
      std::memset(Output->WritePtr(), Output->Format.BitsPerSample == 8 ? 128 : 0, bytes - Output->Used);
      Output->Used = bytes;
    }
  }
  return result;
}
