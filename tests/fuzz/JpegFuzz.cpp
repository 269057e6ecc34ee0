// JPEG loader: any bytes are declined with the stream where it was, or give
// a store whose levels decode to their scaled size or raise the
// "JPEG error #" failure; the ICC scan never reads outside the bytes. A
// file libjpeg's header gives as one whose eighth comes from its DC scans
// has that eighth read at every input, whatever level the size picks. A
// part of a level read from the file is null or the part clipped; a level
// read after it (from the single scan a progressive file's coefficients
// are then kept as) is of its size too.
#include <string>

#include "imaging/JpegDcScans.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/kvJpegPas.h"
#include "tests/fuzz/ImagingFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartImagingFuzzUnits();
  return 0;
}

namespace {

// The DC reader on its own, behind the same header check as the loader's.
void ReadDcScans(const uint8_t* data, size_t size) {
  TRef<TJpegLoader> loader = New<TJpegLoader>();
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  try {
    loader->ReadHeader(stream.get(), INT32_MAX);
  } catch (const std::exception&) {
    return;  // declined, as the loader declines it
  }
  const TPoint picture = loader->GetSize();
  if (!loader->ReadsDcScansAt(3) || int64_t(picture.X) * picture.Y > FuzzMaxPixels) return;
  try {
    TRef<TDibBitmap> eighth = DecodeJpegDcScans(std::span(data, size));
    FUZZ_CHECK(eighth->Width == (picture.X + 7) / 8 && eighth->Height == (picture.Y + 7) / 8);
  } catch (const EAssertionFailed& e) {
    FUZZ_CHECK(std::string(e.what()).starts_with("JPEG error #"));
  }
}

// The store's level of its size, or the failure of the decoder.
void CheckLevel(TBitmapStore* store, int32_t level) {
  const TPoint picture = store->Info.Size;
  try {
    TBitmap* bitmap = store->GetMipLevel(level, nullptr, nullptr);
    const int32_t scale = 1 << std::min(level, 3);
    int32_t width = (picture.X + scale - 1) / scale, height = (picture.Y + scale - 1) / scale;
    if (level == 4) width = (width + 1) / 2, height = (height + 1) / 2;
    FUZZ_CHECK(bitmap->Width == width && bitmap->Height == height);
  } catch (const EAssertionFailed& e) {
    FUZZ_CHECK(std::string(e.what()).starts_with("JPEG error #"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadDcScans(data, size);
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  ReadJpegIccProfile(stream.get());
  stream->SetPosition(0);
  TRef<TBitmapStore> store = LoadJpegImage(stream.get(), u"f.jpg", false, DefaultLoadParams);
  if (!store) {
    FUZZ_CHECK(stream->GetPosition() == 0);
    return 0;
  }
  const TPoint picture = store->Info.Size;
  FUZZ_CHECK(picture.X > 0 && picture.Y > 0);
  if (int64_t(picture.X) * picture.Y > FuzzMaxPixels) return 0;
  const int32_t level = size % 5;  // levels 0 to 3 decoded, 4 halved
  // A part of the level from a store of its own, before the level is made.
  stream->SetPosition(0);
  if (TRef<TBitmapStore> parts = LoadJpegImage(stream.get(), u"f.jpg", false, DefaultLoadParams)) {
    CheckLevelPart(parts.get(), level, data, size);
    CheckLevel(parts.get(), (level + 2) % 3);
  }
  CheckLevel(store.get(), level);
  return 0;
}
