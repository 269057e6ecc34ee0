#include "imaging/SysPngLoader.h"

#include "imaging/SysPngUtils.h"

namespace {
const char* const Unit = "SysPngLoader";
}  // namespace

void TPngBitmapStore::Create(const UnicodeString& name, TPNGObject* png, const TLoadParams& params) {
  Assert(png != nullptr, u"", Unit, 40);
  TSysBitmapStore::Create(name, TPoint{png->Width, png->Height}, PngPixelFormat(png, false), params);
  Png = TRef<TPNGObject>::Share(png);
}

void TPngBitmapStore::DecodeLevel(TMipLevelResult& result, int32_t level) {
  result.Bitmap.reset();
  if (level != 0 || !Png) return;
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
  try {
    png->LoadFromStream(stream);
  } catch (const std::exception&) {
    png.reset();
  }
  if (!png || png->Width <= 0 || png->Height <= 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  TRef<TPngBitmapStore> store = New<TPngBitmapStore>(name, png.get(), params);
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
