// JPEG loader: any bytes are declined with the stream where it was, or give
// a store whose levels decode to their scaled size or raise the
// "JPEG error #" failure; the ICC scan never reads outside the bytes. A
// file libjpeg's header gives as one whose eighth comes from its DC scans
// has that eighth read at every input, whatever level the size picks, and
// its early quarter from its first scans, where it has one, of the
// quarter's size. A
// part of a level read from the file is null or the part clipped; a level
// read after it (from the single scan a progressive file's coefficients
// are then kept as) is of its size too. A file the band re-coder keeps as
// one scan is a sequential file of the same size, the bytes libjpeg's
// whole read writes where that keeps it too.
#include <algorithm>
#include <string>
#include <vector>

#include "imaging/JpegDcScans.h"
#include "imaging/JpegSingleScan.h"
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
    // Scans the header refuses (out of their order, too many) are refused
    // by the readers of scans too.
    if (!loader->Data->ScansRefusal.empty()) {
      std::vector<uint8_t> scan;
      FUZZ_CHECK(!RecodeJpegAsSingleScan(std::span(data, size), 2 * size + 65536, scan));
      try {
        DecodeJpegDcScans(std::span(data, size));
        FUZZ_CHECK(false);
      } catch (const EAssertionFailed&) {
      }
    }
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
  try {
    if (TRef<TDibBitmap> quarter = DecodeJpegFirstScans(std::span(data, size)))
      FUZZ_CHECK(quarter->Width == (picture.X + 3) / 4 && quarter->Height == (picture.Y + 3) / 4);
  } catch (const EAssertionFailed& e) {
    FUZZ_CHECK(std::string(e.what()).starts_with("JPEG error #"));
  }
}

// The band re-coder on its own, behind the loader's header check.
void RecodeScans(const uint8_t* data, size_t size) {
  TRef<TJpegLoader> loader = New<TJpegLoader>();
  TRef<TMemoryStream> stream = FuzzStream(data, size);
  try {
    loader->ReadHeader(stream.get(), INT32_MAX);
  } catch (const std::exception&) {
    return;
  }
  const TPoint picture = loader->GetSize();
  if (!loader->MayKeepAsSingleScan() || int64_t(picture.X) * picture.Y > FuzzMaxPixels) return;
  std::vector<uint8_t> scan;
  if (!RecodeJpegAsSingleScan(std::span(data, size), size_t(loader->SingleScanLimit()), scan)) return;
  TRef<TJpegLoader> kept = New<TJpegLoader>();
  TRef<TMemoryStream> keptStream = FuzzStream(scan.data(), scan.size());
  kept->ReadHeader(keptStream.get(), INT32_MAX);
  FUZZ_CHECK(!kept->Options.MultipleScans && kept->GetSize() == picture);
  // libjpeg's whole read keeps it too unless it warned of something the
  // coefficients do not show; its JFIF marker copies the file's density.
  loader->RecodesScans = false;
  bool whole = false;
  try {
    whole = loader->KeepAsSingleScan();
  } catch (const EAssertionFailed&) {
    FUZZ_CHECK(false);
  }
  constexpr size_t PastJfif = 2 + 18;
  const std::span<const uint8_t> written = loader->Data->Source.Bytes();
  if (whole)
    FUZZ_CHECK(written.size() == scan.size() &&
               std::equal(written.begin() + PastJfif, written.end(), scan.begin() + PastJfif));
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
  RecodeScans(data, size);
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
