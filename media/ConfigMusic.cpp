/*
 * Picks a new, unopened decoder for a track by its format code and installs that choice as
 * MusicConverterFactory. PCM and float need only the base converter, ACM gets the ADPCM decoder
 * and MPEG gets the mpg123 decoder. WMA and Ogg go to the decoder library of their slot and fall
 * back to FFmpeg when the slot has none. APE, AAC and other FFmpeg formats go to FFmpeg. Whether
 * FFmpeg is present is asked once, under RouteLock, and the answer is kept for all later calls.
 */
#include "media/ConfigMusic.h"

#include <mutex>

#include "core/sxExceptions.h"
#include "media/AdpcmConverter.h"
#include "media/DllConverter.h"
#include "media/FFMpegConverter2.h"
#include "media/FFMpegDll2.h"
#include "media/mpg123convertor.h"

TMusicConverterFactory MusicConverterFactory = nullptr;
bool (*FFmpegRouteInit)() = &InitFFmpeg;

namespace {
enum class TRouteState { Unknown, Available, Unavailable };
std::mutex RouteLock;
// Unknown until the first FFmpeg request; then it holds that answer until ResetFFmpegRoute.
TRouteState Route = TRouteState::Unknown;

TRef<TWavConverter> FFmpegRoute(const UnicodeString& fileName) {
  {
    std::lock_guard guard(RouteLock);
    // A failed initialisation is not tried again.
    if (Route == TRouteState::Unknown) Route = FFmpegRouteInit() ? TRouteState::Available : TRouteState::Unavailable;
    // The lock is released before the converter is built, so only the availability check is
    // serialised.
    if (Route != TRouteState::Available) return nullptr;
  }
  return New<TFFMpegConverter2>(fileName);
}

TRef<TWavConverter> LibraryRoute(TDecoderSlot slot, const UnicodeString& fileName) {
  // A library found for the slot wins; otherwise the file goes to FFmpeg, which may itself answer
  // null.
  if (std::shared_ptr<TDllDec> library = DecoderLibrary(slot)) return New<TDllConverter>(std::move(library));
  return FFmpegRoute(fileName);
}
}  // namespace

void ResetFFmpegRoute() {
  std::lock_guard guard(RouteLock);
  // The next FFmpegRoute call runs FFmpegRouteInit again.
  Route = TRouteState::Unknown;
}

TRef<TWavConverter> CreateMusicConverter(TStream*, const UnicodeString& fileName, const TMediaInfo& mediaInfo) {
  switch (mediaInfo.FormatCode) {
    case mfPcm:
    case mfFloat:
      return New<TWavConverter>();
    case mfAcm:
      return New<TAdpcmConverter>();
    case mfMpeg:
      return New<TMPG123Convertor2>(fileName);
    case mfWma:
      return LibraryRoute(dsWma, fileName);
    case mfOgg:
      return LibraryRoute(dsOgg, fileName);
    case mfApe:
    case mfAac:
    case mfFFmpeg:
      return FFmpegRoute(fileName);
    default:
      AssertFailure(u"", "ConfigMusic", 81);
  }
}

void InitConfigMusic() { MusicConverterFactory = &CreateMusicConverter; }

void DoneConfigMusic() { MusicConverterFactory = nullptr; }
