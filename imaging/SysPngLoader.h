// The PNG loader of the registry (".png", and ".bmp" files that hold PNG
// data). The whole picture is decoded at load time, at a reduced size when
// it does not fit in what is left of the decoded pictures' budget
// (PictureBudget.h); the first level-0
// request turns it into a bitmap (truecolour rows without gamma are shown as
// they are, the rest is converted and the decoded rows freed). A smaller
// level asked for while the rows are kept is averaged from them (a picture
// drawn small never makes its whole-size bitmap); after level 0 the levels
// are halved. The iCCP profile becomes the store's colour profile.
#pragma once

#include "core/kvStream.h"
#include "imaging/PictureBudget.h"
#include "imaging/SysImage.h"
#include "imaging/SysPng.h"
#include "imaging/kvColorProfile.h"

class TPngBitmapStore : public TSysBitmapStore {
 public:
  // Keeps the decoded picture, which must be given.
  void Create(const UnicodeString& name, TPNGObject* png, const TLoadParams& params);
  // Level 0 once, converted from the decoded picture; other levels averaged
  // from the decoded picture while it is kept, else none (halved).
  void DecodeLevel(TMipLevelResult& result, int32_t level) override;

  // The decoded picture until level 0 is made.
  TRef<TPNGObject> Png;

 protected:
  void Dispose() override;
};

// The bytes a PNG holds decoded at reduction r: its level 0 in the store's
// format with the halved levels (a third more), the decoded rows until the
// level is made, and an interlaced picture's whole rows while it is read.
int64_t PngDecodeCost(int32_t width, int32_t height, int32_t sampleBytes, int32_t storeBytes, bool interlaced,
                      int32_t r);

TRef<TColorProfile> ReadPngProfile(TStream* stream, const UnicodeString& name);

// A store for a PNG stream, or null (the stream back where it was) when it
// is not a decodable PNG.
TRef<TBitmapStore> LoadPngImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params);

// Unit start: registers the loader and its profile reader.
void InitSysPngLoader();
