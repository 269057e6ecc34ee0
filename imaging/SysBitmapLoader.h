// The BMP loader of the registry (".bmp", ".dib").
#pragma once

#include "imaging/kvImage.h"

// A wrapper store over the file's bitmap, or null when the BMP reader
// declines (the stream back where it was).
TRef<TBitmapStore> LoadBmpImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params);

// Unit start: registers the loader.
void InitSysBitmapLoader();
