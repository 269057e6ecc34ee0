#include "imaging/SysPngLoader.h"

#include <algorithm>

#include "imaging/PictureCost.h"
#include "imaging/SysPngUtils.h"

namespace {
const char* const Unit = "SysPngLoader";
}  // namespace

void TPngBitmapStore::Create(const UnicodeString& name, TPNGObject* png, const TLoadParams& params) {
  Assert(png != nullptr, u"", Unit, 40);
  TSysBitmapStore::Create(name, TPoint{png->Width, png->Height}, PngPixelFormat(png, false), params);
  Png = TRef<TPNGObject>::Share(png);
}

void TPngBitmapStore::Dispose() {
  Png.reset();
  TSysBitmapStore::Dispose();
}

int64_t PngDecodeCost(int32_t width, int32_t height, int32_t sampleBytes, int32_t storeBytes, bool interlaced,
                      int32_t r) {
  const int64_t w = ReducedSide(width, r), h = ReducedSide(height, r);
  int64_t bytes = w * h * (int64_t(storeBytes) * 4 / 3 + sampleBytes);
  if (interlaced && r > 0) bytes += h * int64_t(width) * sampleBytes;
  return bytes;
}

void TPngBitmapStore::DecodeLevel(TMipLevelResult& result, int32_t level) {
  result.Bitmap.reset();
  if (!Png || level < 0) return;
  if (level > 0) {
    // A picture drawn smaller than its size: the level comes from the rows
    // as they are, no whole-size bitmap made and halved for it.
    if (level < 31) result = TMipLevelResult{PngLevelFromRows(Png.get(), level), true, level};
    return;
  }
  // Rows already in the bitmap's layout are shown as they are, not copied.
  TRef<TSysBitmap> bitmap = PngRowsAsBitmap(Png.get());
  bool ok = bool(bitmap);
  if (!ok) {
    bitmap = NewSysBitmap(Png->Width, Png->Height, PngPixelFormat(Png.get(), false));
    ok = PngToBitmap(Png.get(), bitmap.get());
  }
  Png.reset();
  if (!ok) bitmap = NewSysBitmapOfSize(Info.Size, Info.PixelFormat);
  result = TMipLevelResult{bitmap, true, 0};
}

TRef<TColorProfile> ReadPngProfile(TStream* stream, const UnicodeString& name) {
  return ColorProfileFromData(ReadPngIccProfile(stream), name);
}

TRef<TBitmapStore> LoadPngImage(TStream* stream, const UnicodeString& name, bool, const TLoadParams& params) {
  const int64_t start = stream->GetPosition();
  TRef<TPNGObject> png = New<TPNGObject>();
  TPictureBudget::TCharge charge;
  // Sides are halved down to a few hundred pixels at most: below that the
  // picture's bytes no longer matter.
  png->ChooseReduction = [&charge, &name, png = png.get()](int32_t width, int32_t height, int32_t sampleBytes,
                                                           bool interlaced) {
    const int32_t storeBytes = PngPixelFormat(png, false)->BytesPerPixel;
    int32_t reduction = 0;
    charge = DecodedPictures().Take(
        [&](int32_t r) { return PngDecodeCost(width, height, sampleBytes, storeBytes, interlaced, r); }, 0,
        LastUsefulReduction(width, height), reduction);
    if (reduction < 0) LogPictureOverBudget(name, width, height);
    return reduction;
  };
  try {
    png->LoadFromStream(stream);
  } catch (const std::exception&) {
    png.reset();
  }
  if (!png || png->Width <= 0 || png->Height <= 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  png->ChooseReduction = nullptr;
  TRef<TPngBitmapStore> store = New<TPngBitmapStore>(name, png.get(), params);
  store->Charge = std::move(charge);
  const int64_t end = stream->GetPosition();
  stream->SetPosition(start);
  store->ColorProfile = ReadPngProfile(stream, name);
  stream->SetPosition(end);
  return store;
}

void InitSysPngLoader() {
  RegisterImageLoader(&LoadPngImage, {u".png"});
  RegisterIccReader(&ReadPngProfile, {u".png"});
}
