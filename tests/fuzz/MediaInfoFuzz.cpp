// The media information reader on any bytes, as a .wav, an .mp3 and an
// .mp2 file: RIFF/WAVE chunks, MPEG frame headers, ID3v2/ID3v1 tags and
// Xing/VBRI headers. When it accepts, the decoder the player would choose
// (PCM, MS ADPCM, MP3 through libmpg123) decodes the first seconds, once
// as the file's own format and once through the resampler, then after a
// seek into the middle; every read stays inside the bytes, and no decode
// ends in a crash, a hang or a failed check.
#include <cstddef>
#include <cstdint>

#include "media/CompositeDecoder.h"
#include "media/MediaInfoExtractor3.h"
#include "tests/fuzz/ImagingFuzzSupport.h"
#include "tests/fuzz/MediaFuzzSupport.h"

namespace {

void Decode(const uint8_t* data, size_t size, const UnicodeString& name, bool resample) {
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  TMediaInfo info;
  if (!TMediaInfoExtractor::GetMediaInfo(stream.get(), name, info)) return;
  FUZZ_CHECK(info.FormatCode != mfNone);
  FUZZ_CHECK(info.DataOffset <= size || info.FormatCode == mfFFmpeg);
  if (info.FormatCode == mfComposite || info.FormatCode == mfFFmpeg) return;
  stream->SetPosition(0);
  TRef<TWavConverter> decoder = MusicConverterFactory(stream.get(), name, info);
  if (!decoder) return;
  decoder->Stream = stream;
  if (resample) SetTargetFormat(decoder.get(), StandardPcmFormat);
  if (!decoder->Open(info)) return;
  DecodeSome(decoder.get(), 3);
  decoder->SeekMs(info.DurationMs / 2);
  DecodeSome(decoder.get(), 0.5);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartMediaFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The last byte picks whether the decoders' output goes through the
  // resampler, as a mix's sources do.
  const bool resample = size > 0 && data[size - 1] & 1;
  for (const char16_t* name : {u"a.wav", u"b.mp3", u"c.mp2"}) Decode(data, size, name, resample);
  return 0;
}
