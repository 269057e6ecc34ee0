// The PNG loader of the registry (".png", and ".bmp" files that hold PNG
// data). Only the header is read at load; the store keeps the file and
// decodes each level from it when asked (TLevelDecodingStore): a smaller
// level averaged from the rows as they are decoded (a picture drawn small
// never has its whole rows held), level 0 from the whole rows (truecolour
// rows without gamma are shown as they are, the rest converted and the
// rows freed). An interlaced picture is held whole while it is read, so
// its smaller levels are every 2^r-th pixel of every 2^r-th row. Beyond
// what is left of the decoded pictures' budget at load the picture is
// taken at a half, a quarter, ... of its size. The iCCP profile becomes
// the store's colour profile.
#pragma once

#include "core/kvStream.h"
#include "imaging/PictureBudget.h"
#include "imaging/SysImage.h"
#include "imaging/SysPng.h"
#include "imaging/kvColorProfile.h"

class TPngBitmapStore : public TLevelDecodingStore {
 public:
  // header: the file's picture, its header read (HeaderOnly).
  void Create(const UnicodeString& name, TPNGObject* header, int32_t reduction, TStream* source,
              const TLoadParams& params);

  // What the file's header says.
  TRef<TPNGObject> Header;

 protected:
  void Dispose() override;
  int64_t FileLevelCost(int32_t r) override;
  TRef<TBitmap> DecodeFileLevel(int32_t r, bool& owned) override;
  // The rows above the part are decoded and dropped, those below not
  // read; an interlaced picture reads no parts.
  TRef<TBitmap> DecodeFilePart(int32_t r, const TRect& part) override;
  int64_t FilePartCost(int32_t r, const TRect& part) override;
};

// The bytes a PNG holds decoded at reduction r from its whole rows: its
// level in the store's format with the halved levels (a third more), the
// decoded rows until the level is made, and an interlaced picture's whole
// rows while it is read.
int64_t PngDecodeCost(int32_t width, int32_t height, int32_t sampleBytes, int32_t storeBytes, bool interlaced,
                      int32_t r);

TRef<TColorProfile> ReadPngProfile(TStream* stream, const UnicodeString& name);

// A store for a PNG stream, or null (the stream back where it was) when it
// is not a PNG whose header reads, or it fits the budget at no size.
TRef<TBitmapStore> LoadPngImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params);

// Unit start: registers the loader and its profile reader.
void InitSysPngLoader();
