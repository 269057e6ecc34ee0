// The BMP loader of the registry (".bmp", ".dib").
#pragma once

#include "imaging/kvBitmapLoader.h"
#include "imaging/kvImage.h"

// A wrapper store over the file's bitmap, or null when the BMP reader
// declines (the stream back where it was) or the picture fits the decoded
// pictures' budget at no size (logged). Charged before its pixels are
// read, from its headers: beyond what is left it is read reduced.
TRef<TBitmapStore> LoadBmpImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params);

// The charge of a BMP picture of info (and extraBytes held beside it) at
// the least reduction that fits (reduction), or an empty charge and
// reduction -1 (logged) when none does. A store that claims alpha keeps
// its smaller levels in 32 bits.
TPictureBudget::TCharge ChargeBmpPicture(const TBmpFileInfo& info, const UnicodeString& name, int32_t& reduction,
                                         int64_t extraBytes = 0, bool storeHasAlpha = false);

// Unit start: registers the loader.
void InitSysBitmapLoader();
