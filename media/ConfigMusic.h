// The decoder factory: a decoder for a track by its format code, installed
// into MusicConverterFactory at unit start so that channels need no
// decoder units.
#pragma once

#include "media/WavConverter.h"

using TMusicConverterFactory = TRef<TWavConverter> (*)(TStream* stream, const UnicodeString& fileName,
                                                       const TMediaInfo& mediaInfo);
extern TMusicConverterFactory MusicConverterFactory;

// A new decoder, not opened; null when none is available. Unknown codes
// are an assertion failure.
TRef<TWavConverter> CreateMusicConverter(TStream* stream, const UnicodeString& fileName, const TMediaInfo& mediaInfo);

// How the FFmpeg route learns whether FFmpeg is there: asked once per
// process (InitFFmpeg unless replaced); ResetFFmpegRoute forgets the answer.
extern bool (*FFmpegRouteInit)();
void ResetFFmpegRoute();

void InitConfigMusic();
void DoneConfigMusic();
