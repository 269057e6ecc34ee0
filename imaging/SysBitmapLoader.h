// The BMP loader of the registry (".bmp", ".dib").
#pragma once

#include "imaging/SysImage.h"
#include "imaging/kvBitmapLoader.h"
#include "imaging/kvImage.h"

// A BMP store: its file is kept and each level read from it when asked,
// at its own size (TLevelDecodingStore).
class TBmpBitmapStore : public TLevelDecodingStore {
 public:
  void Create(const UnicodeString& name, const TBmpFileInfo& file, int32_t reduction, TStream* source,
              const TLoadParams& params);

  TBmpFileInfo File;

 protected:
  int64_t FileLevelCost(int32_t r) override;
  TRef<TBitmap> DecodeFileLevel(int32_t r, bool& owned) override;
};

// A store over the file's picture, or null when the BMP reader declines
// (the stream back where it was) or the picture fits the decoded pictures'
// budget at no size (logged). Only the headers are read at load: beyond
// what is left the picture is taken reduced.
TRef<TBitmapStore> LoadBmpImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params);

// The bytes a BMP picture of info holds decoded at reduction r with its
// halved levels and the reader's working memory; a store that claims alpha
// keeps its smaller levels in 32 bits.
int64_t BmpLevelCost(const TBmpFileInfo& info, int32_t r, bool storeHasAlpha);
// The least reduction at which the picture (and extraBytes held beside
// it) fits in what is left of the budget now, taking nothing; -1 (logged)
// when none does.
int32_t BmpLoadReduction(const TBmpFileInfo& info, const UnicodeString& name, int64_t extraBytes,
                         bool storeHasAlpha);

// Unit start: registers the loader.
void InitSysBitmapLoader();
