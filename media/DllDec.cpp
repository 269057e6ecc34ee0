/*
 * Wraps a decoder library loaded from a path. The constructor looks up five exports by name and
 * sets Usable only when all five are found. Every wrapper checks Usable, and the per-decoder calls
 * also check for a null handle, so an incomplete or missing library behaves as absent.
 * GetMediaInfo then answers false, CreateDecoder answers null, and the other calls do nothing.
 */
#include "media/DllDec.h"

#include "core/kvTimer2.h"
#include "core/sxDynLib.h"

TDllDec::TDllDec(const UnicodeString& path) {
  Library = LoadDynLibrary(path);
  // A failed load leaves every pointer null and Usable false.
  if (Library == 0) return;
  GetMediaInfoProc = reinterpret_cast<TDllGetMediaInfo>(GetDynProc(Library, "GetMediaInfo"));
  CreateDecoderProc = reinterpret_cast<TDllCreateDecoder>(GetDynProc(Library, "CreateDecoder"));
  DestroyDecoderProc = reinterpret_cast<TDllDestroyDecoder>(GetDynProc(Library, "DestroyDecoder"));
  DecodeProc = reinterpret_cast<TDllDecode>(GetDynProc(Library, "Decode"));
  SetPositionProc = reinterpret_cast<TDllSetPosition>(GetDynProc(Library, "SetPosition"));
  Usable = GetMediaInfoProc && CreateDecoderProc && DestroyDecoderProc && DecodeProc && SetPositionProc;
  // The platform layer offers no unloading: an unusable library stays
  // mapped but is never called.
}

TDllDec::~TDllDec() { DelayMs(0); }

bool TDllDec::GetMediaInfo(TStream* stream, TMediaInfo& mediaInfo, const TStreamCallbacks* callbacks) {
  // Reset first, so a failure leaves default media info rather than stale values.
  mediaInfo = TMediaInfo();
  if (!Usable) return false;
  uint32_t duration = 0, length = 0;
  // The library reports success with a nonzero byte. It fills the format directly, and its
  // duration and length become DurationMs and DataOffset.
  if (!GetMediaInfoProc(stream, callbacks, &duration, &length, &mediaInfo.Format)) return false;
  mediaInfo.DurationMs = duration;
  mediaInfo.DataOffset = length;
  return true;
}

void* TDllDec::CreateDecoder(TStream* stream, const TStreamCallbacks* callbacks, uint32_t flags, void* user,
                             TDllWriteProc write) {
  return Usable ? CreateDecoderProc(stream, callbacks, flags, user, write) : nullptr;
}

void TDllDec::DestroyDecoder(void* decoder) {
  if (Usable && decoder) DestroyDecoderProc(decoder);
}

void TDllDec::Decode(void* decoder) {
  if (Usable && decoder) DecodeProc(decoder);
}

// The position is passed by reference so the library can write back the position it actually
// reached.
void TDllDec::SetPosition(void* decoder, uint32_t& positionMs) {
  if (Usable && decoder) SetPositionProc(decoder, &positionMs);
}
