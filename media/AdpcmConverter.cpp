/*
 * Decodes ADPCM-style WAV data through ACM into 16-bit PCM and passes the result to the WAV
 * converter. It also keeps the loaded Ogg and WMA decoder libraries in slots guarded by SlotLock.
 * Probing by extension tries those libraries for .ogg and .wma names, then falls back to FFmpeg.
 * InitAdpcmConverter installs that probe as MediaProbeHook, and DoneAdpcmConverter removes it and
 * frees the slots.
 */
#include "media/AdpcmConverter.h"

#include <array>
#include <cmath>
#include <mutex>

#include "core/sxDynLib.h"
#include "core/sxFileUtils.h"
#include "media/FFMpegDll2.h"
#include "media/winAcmAPI.h"

namespace {
std::mutex SlotLock;
std::array<std::shared_ptr<TDllDec>, dsCount> Slots;

// Lowers only a's A–Z, so b must be written in lower case; lengths must match. Example: ".OGG"
// matches u".ogg", but ".ogga" does not.
bool SameAscii(const UnicodeString& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

bool ProbeLibrary(TDecoderSlot slot, TStream* stream, TMediaInfo& mediaInfo, uint8_t code) {
  std::shared_ptr<TDllDec> library = DecoderLibrary(slot);
  // FormatCode is set only when the library recognised the stream.
  if (!library || !library->GetMediaInfo(stream, mediaInfo, &StreamCallbacks)) return false;
  mediaInfo.FormatCode = code;
  return true;
}
}  // namespace

// ---- TAdpcmConverter ----

void TAdpcmConverter::Create() {
  TWavConverter::Create();
  Decoded = New<TLocalBuffer>();
  BlockSize = 2048;
}

void TAdpcmConverter::Dispose() {
  Decoded.reset();
  TWavConverter::Dispose();
}

bool TAdpcmConverter::Open(const TMediaInfo& mediaInfo) {
  // Whole blocks of the file's own block align, at least one per read.
  uint32_t align = mediaInfo.Format.BlockAlign;
  // Example: align 1024 gives 2 × 1024 = 2048; align 1536 gives 1536; align 4096 gives 2048/4096 =
  // 0, raised to 1, so 4096.
  if (align > 0) BlockSize = int32_t(std::max<uint32_t>(1, 2048 / align) * align);
  bool result = TWavConverter::Open(mediaInfo);
  // Set after the base Open, from the Input format it provides: the same rate and channels at 16
  // bits.
  Decoded->Format = PcmFormat(Input->Format.SamplesPerSec, Input->Format.Channels, 16);
  Decoded->Grow(uint32_t(BlockSize));
  return result;
}

void TAdpcmConverter::SeekMs(uint32_t ms) {
  // Drops decoded samples of the old position so they are not played after the seek.
  if (Decoded) Decoded->Used = 0;
  TWavConverter::SeekMs(ms);
}

bool TAdpcmConverter::ConvertInput(TLocalBuffer*) {
  uint32_t align = Input->Format.BlockAlign;
  if (align == 0) return false;
  // A partial block waits for the rest of it.
  uint32_t whole = Input->Used - Input->Used % align;
  if (whole == 0) return true;
  TAcmAPI& acm = AcmAPI();
  THandle stream = 0;
  // Each call opens and closes its own ACM stream from the file's format to the decoded PCM
  // format.
  if (acm.acmStreamOpen(stream, &MediaInfo.Format, &Decoded->Format) != MMSYSERR_NOERROR) return false;
  bool ok = false;
  uint32_t size = 0;
  // The size estimate for the source bytes sets how much free space Decoded reserves before the
  // header points into it.
  if (acm.acmStreamSize(stream, whole, size, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR && size > 0) {
    Decoded->Reserve(size);
    TAcmStreamHeader header;
    header.Source = Input->Data;
    header.SourceLength = whole;
    header.Dest = Decoded->WritePtr();
    header.DestLength = Decoded->FreeSpace();
    if (acm.acmStreamPrepareHeader(stream, header) == MMSYSERR_NOERROR) {
      ok = acm.acmStreamConvert(stream, header, ACM_STREAMCONVERTF_BLOCKALIGN) == MMSYSERR_NOERROR;
      acm.acmStreamUnprepareHeader(stream, header);
    }
    if (ok) {
      // The bytes the conversion produced, not the estimate.
      Decoded->Used += header.DestLengthUsed;
      // When ACM reports no source length used, the whole blocks offered count as consumed.
      Input->Consume(header.SourceLengthUsed ? header.SourceLengthUsed : whole);
    }
  }
  acm.acmStreamClose(stream);
  if (!ok) return false;
  // The decoded PCM, not the raw input, goes on to the WAV conversion.
  return TWavConverter::ConvertInput(Decoded.get());
}

// ---- library slots ----

std::shared_ptr<TDllDec> DecoderLibrary(TDecoderSlot slot) {
  std::lock_guard guard(SlotLock);
  // The shared_ptr copy keeps the library alive for the caller even if an unload resets the slot
  // meanwhile.
  return Slots[size_t(slot)];
}

bool LoadDecoderLibrary(const UnicodeString& path, TDecoderSlot slot) {
  std::lock_guard guard(SlotLock);
  // The first loaded library stays; a later call returns true whatever path it names.
  if (Slots[size_t(slot)]) return true;
  auto library = std::make_shared<TDllDec>(path);
  // An unusable library is not stored, so a later call can try again.
  if (!library->Usable) return false;
  Slots[size_t(slot)] = std::move(library);
  return true;
}

bool LoadOggDecoder(const UnicodeString& path) { return LoadDecoderLibrary(path, dsOgg); }

bool LoadWmaDecoder(const UnicodeString& path) {
  // Both system libraries must load before the WMA decoder is tried.
  if (LoadDynLibrary(u"Wmasf.dll") == 0 || LoadDynLibrary(u"WmvCore.dll") == 0) return false;
  return LoadDecoderLibrary(path, dsWma);
}

void UnloadOggDecoder() {
  std::lock_guard guard(SlotLock);
  Slots[dsOgg].reset();
}

void UnloadWmaDecoder() {
  std::lock_guard guard(SlotLock);
  Slots[dsWma].reset();
}

bool ProbeMediaByExtension(TStream* stream, const UnicodeString& fileName, TMediaInfo& mediaInfo) {
  // What follows a "?" is no part of the file's name; FFmpeg and the log
  // take the file by its own name.
  const UnicodeString name = ExtractFileName(fileName.substr(0, fileName.find(u'?')));
  const UnicodeString extension = ExtractFileExt(name);
  if (SameAscii(extension, u".ogg") && ProbeLibrary(dsOgg, stream, mediaInfo, mfOgg)) return true;
  if (SameAscii(extension, u".wma") && ProbeLibrary(dsWma, stream, mediaInfo, mfWma)) return true;
  // A failed library probe may have filled mediaInfo, so it is reset and the stream rewound before
  // FFmpeg reads it from the start.
  mediaInfo = TMediaInfo();
  StreamWrapper->StreamSeek(stream, 0, 0);
  auto audio = New<TFFMpegAudio>();
  if (!audio->Open(stream, name) || audio->AudioStreamCount() < 1) return false;
  // A rate the stream does not say (0) is found while decoding.
  int32_t rate = audio->StreamInfo().SampleRate;
  if (rate > 0 && uint32_t(rate) < LowestSoundRate) return false;
  mediaInfo.FormatCode = mfFFmpeg;
  // Microseconds rounded to milliseconds, with negatives clamped to 0. Example: 1234567 µs gives
  // 1235 ms.
  mediaInfo.DurationMs = uint32_t(std::max<int64_t>(0, std::llround(audio->StreamInfo().DurationUs / 1000.0)));
  mediaInfo.Format = StandardPcmFormat;
  return true;
}

void InitAdpcmConverter() { MediaProbeHook = &ProbeMediaByExtension; }

void DoneAdpcmConverter() {
  MediaProbeHook = nullptr;
  std::lock_guard guard(SlotLock);
  // The hook is cleared first, then each slot releases its library under the lock.
  for (auto& slot : Slots) slot.reset();
}
