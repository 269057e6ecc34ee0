// PNG loader: any bytes are declined with the stream where it was, or give
// a store whose level 0 has the picture's size and format, and whose
// smaller level asked first has its own size, and whose part of a level
// read from the file is null or the part clipped; the ICC scan never reads
// outside the bytes.
#include "imaging/SysPngLoader.h"
#include "tests/fuzz/ImagingFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartImagingFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  ReadPngIccProfile(stream.get());
  stream->SetPosition(0);
  TRef<TBitmapStore> store = LoadPngImage(stream.get(), u"f.png", false, DefaultLoadParams);
  if (!store) {
    FUZZ_CHECK(stream->GetPosition() == 0);
    return 0;
  }
  const TPoint picture = store->Info.Size;
  FUZZ_CHECK(picture.X > 0 && picture.Y > 0);
  TBitmap* level0 = store->GetMipLevel(0, nullptr, nullptr);
  FUZZ_CHECK(level0->Width == picture.X && level0->Height == picture.Y);
  // Damaged rows are found when the level is decoded: the load-error
  // picture, 32 bits, stands in for it.
  FUZZ_CHECK(level0->PixelFormat == store->Info.PixelFormat || level0->PixelFormat == PixelFormatA8R8G8B8);
  if (int64_t(picture.X) * picture.Y > FuzzMaxPixels) return 0;
  store->GetMipLevel(1, PixelFormatA8R8G8B8, nullptr);
  // A smaller level asked first is decoded from the file at its own size.
  stream->SetPosition(0);
  TRef<TBitmapStore> again = LoadPngImage(stream.get(), u"f.png", false, DefaultLoadParams);
  FUZZ_CHECK(again);
  const TPoint side = again->Info.Size;
  // A part of a level read from the file, before the level is made.
  CheckLevelPart(again.get(), size % 3, data, size);
  TBitmap* level2 = again->GetMipLevel(2, nullptr, nullptr);
  FUZZ_CHECK(level2->Width == (side.X + 3) / 4 && level2->Height == (side.Y + 3) / 4);
  return 0;
}
