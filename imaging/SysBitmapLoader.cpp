#include "imaging/SysBitmapLoader.h"

#include <algorithm>

#include "imaging/PictureCost.h"
#include "imaging/SysImage.h"
#include "imaging/kvBitmapLoader.h"

TRef<TBitmapStore> LoadBmpImage(TStream* stream, const UnicodeString& name, bool, const TLoadParams& params) {
  TBmpFileInfo info;
  if (!ReadBmpFileInfo(stream, info)) return nullptr;
  int32_t reduction = 0;
  TPictureBudget::TCharge charge = ChargeBmpPicture(info, name, reduction);
  if (reduction < 0) return nullptr;
  TRef<TDirectBitmap> bitmap = ReadBmpFile(stream, true, reduction);
  if (!bitmap) return nullptr;
  TRef<TSysDirectWrapper> wrapper = New<TSysDirectWrapper>(bitmap.get(), true);
  TRef<TBitmapStore> store = New<TWrapperBitmapStore>(name, wrapper.get(), true, params);
  store->Charge = std::move(charge);
  return store;
}

TPictureBudget::TCharge ChargeBmpPicture(const TBmpFileInfo& info, const UnicodeString& name, int32_t& reduction,
                                         int64_t extraBytes, bool storeHasAlpha) {
  // Pixels of fewer than three bytes are widened to three for the smaller
  // levels, a whole copy at a time; a store that claims alpha keeps its
  // smaller levels in four.
  const int32_t storeBytes = info.Format->BytesPerPixel;
  const int32_t workBytes = storeBytes < 3 ? 3 : 0;
  const int32_t levelBytes = storeHasAlpha ? 4 : std::max(storeBytes, 3);
  TPictureBudget::TCharge charge = DecodedPictures().Take(
      [&](int32_t r) {
        const int64_t pixels = ReducedSide(info.Width, r) * ReducedSide(info.Height, r);
        return pixels * (storeBytes + workBytes) + pixels * levelBytes / 3 + extraBytes;
      },
      0, LastUsefulReduction(info.Width, info.Height), reduction);
  if (reduction < 0) LogPictureOverBudget(name, info.Width, info.Height);
  return charge;
}

void InitSysBitmapLoader() { RegisterImageLoader(&LoadBmpImage, {u".bmp", u".dib"}); }
