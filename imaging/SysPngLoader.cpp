/*
 * Turns PNG files into bitmap stores whose levels and parts are decoded on demand through
 * TPNGObject. LoadPngImage reads only the header, restores the stream position, charges the file's
 * bytes to the picture budget and picks the first reduction whose PngDecodeCost fits. The store
 * keeps that header and the held stream, and each later decode builds a fresh TPNGObject over the
 * same source. Non-interlaced pictures stream their rows into TPngLevelRows; interlaced ones are
 * read whole or through ChooseReduction.
 */
#include "imaging/SysPngLoader.h"

#include <algorithm>
#include <vector>

#include "imaging/LevelAverager.h"
#include "imaging/PictureCost.h"
#include "imaging/SysPngUtils.h"

namespace {
const char* const SysPngLoaderUnit = "SysPngLoader";
}  // namespace

void TPngBitmapStore::Create(const UnicodeString& name, TPNGObject* header, int32_t reduction, TStream* source,
                             const TLoadParams& params) {
  Assert(header != nullptr, u"", SysPngLoaderUnit, 40);
  TLevelDecodingStore::Create(name, TPoint{header->Width, header->Height}, reduction, PngPixelFormat(header, false),
                              params);
  Header = TRef<TPNGObject>::Share(header);
  Source = TRef<TStream>::Share(source);
}

void TPngBitmapStore::Dispose() {
  Header.reset();
  TLevelDecodingStore::Dispose();
}

int64_t PngDecodeCost(int32_t width, int32_t height, int32_t sampleBytes, int32_t storeBytes, bool interlaced,
                      int32_t r) {
  const int64_t w = ReducedSide(width, r), h = ReducedSide(height, r);
  // The term storeBytes × 4 / 3 is in integer arithmetic, so 4 store bytes count as 5 per pixel,
  // plus one decoded sample per kept pixel.
  int64_t bytes = w * h * (int64_t(storeBytes) * 4 / 3 + sampleBytes);
  // A reduced interlaced read keeps one full-width row of the file for every kept row until the
  // last pass, as ReadReducedRows does.
  if (interlaced && r > 0) bytes += h * int64_t(width) * sampleBytes;
  return bytes;
}

int64_t TPngBitmapStore::FileLevelCost(int32_t r) {
  const TPNGObject* png = Header.get();
  const int32_t storeBytes = PngPixelFormat(png, false)->BytesPerPixel;
  // Only these two cases go through ChooseReduction and the whole decoded array; the rest stream
  // rows and cost far less.
  if (r == 0 || png->Interlaced)
    return PngDecodeCost(png->Width, png->Height, png->SampleBytes(), storeBytes, png->Interlaced, r);
  // The level and its halved levels, one decoded row, its colours and a
  // row of sums.
  const int64_t pixels = ReducedSide(png->Width, r) * ReducedSide(png->Height, r);
  return pixels * storeBytes * 4 / 3 + int64_t(png->Width) * (png->SampleBytes() + 4 + 32);
}

TRef<TBitmap> TPngBitmapStore::DecodeFileLevel(int32_t r, bool&) {
  TRef<TPNGObject> png = New<TPNGObject>();
  if (r > 0 && !Header->Interlaced) {
    std::unique_ptr<TPngLevelRows> level;
    // The level is made on the first row, so the header is already read and png's Width and Height
    // are set; a picture that yields no row gives null.
    png->RowSink = [&](int32_t y, const uint8_t* data) {
      if (!level) level = std::make_unique<TPngLevelRows>(png.get(), r);
      level->Add(y, data);
    };
    png->LoadFromStream(Source.get());
    return level ? level->Finish() : nullptr;
  }
  // Interlaced pictures and r 0 are decoded whole at r by ReadReducedRows or png_read_image.
  png->ChooseReduction = [r](int32_t, int32_t, int32_t, bool) { return r; };
  png->LoadFromStream(Source.get());
  // Rows already in the bitmap's layout are shown as they are, not copied.
  if (TRef<TSysBitmap> shown = PngRowsAsBitmap(png.get())) return shown;
  TRef<TSysBitmap> bitmap = NewSysBitmap(png->Width, png->Height, PngPixelFormat(png.get(), false));
  if (!PngToBitmap(png.get(), bitmap.get())) return nullptr;
  return bitmap;
}

TRef<TBitmap> TPngBitmapStore::DecodeFilePart(int32_t r, const TRect& part) {
  // An interlaced picture has no rows before its last pass, so no part can be streamed;
  // FilePartCost gives 0 to match.
  if (Header->Interlaced) return nullptr;
  TRef<TPNGObject> png = New<TPNGObject>();
  std::unique_ptr<TPngLevelRows> level;
  png->RowSink = [&](int32_t y, const uint8_t* data) {
    if (!level) {
      level = std::make_unique<TPngLevelRows>(png.get(), r, part);
      // Once the part's last needed row is read, LoadFromStream stops and leaves the rest of the
      // file unread.
      png->RowSinkEnd = level->RowsNeeded().second;
    }
    level->Add(y, data);
  };
  png->LoadFromStream(Source.get());
  return level ? level->Finish() : nullptr;
}

int64_t TPngBitmapStore::FilePartCost(int32_t, const TRect& part) {
  if (Header->Interlaced) return 0;
  // The part, one decoded row, its colours, and the halvings' rows (three
  // of each level's, their sums and a row of zeros).
  const TPNGObject* png = Header.get();
  return int64_t(part.Width()) * part.Height() * PngPixelFormat(png, false)->BytesPerPixel +
         int64_t(png->Width) * (png->SampleBytes() + 4 + 48);
}

TRef<TColorProfile> ReadPngProfile(TStream* stream, const UnicodeString& name) {
  return ColorProfileFromData(ReadPngIccProfile(stream), name);
}

TRef<TBitmapStore> LoadPngImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params) {
  const int64_t start = stream->GetPosition();
  TRef<TPNGObject> header = New<TPNGObject>();
  header->HeaderOnly = true;
  try {
    header->LoadFromStream(stream);
  } catch (const EPNGSizeRefused& e) {
    RefusePicture(name, e.Message);
    header.reset();
  } catch (const std::exception&) {
    header.reset();
  }
  // The header read moved the stream; the source and the profile scan both start from the
  // picture's first byte.
  stream->SetPosition(start);
  if (!header || header->Width <= 0 || header->Height <= 0) return nullptr;
  TRef<TStream> source = HoldPictureSource(stream, freeStream);
  if (!source) return nullptr;
  // The file is held until the picture's whole level is made; the picture
  // is taken reduced where its whole rows would not fit in what is left.
  TPictureBudget::TCharge held = TakePictureBytes(source->GetSize());
  const int32_t storeBytes = PngPixelFormat(header.get(), false)->BytesPerPixel;
  int32_t reduction = -1;
  // When the budget could not take the whole file, reduction stays -1 and the picture is refused
  // as over budget.
  if (held.GetBytes() == source->GetSize())
    reduction = DecodedPictures().FirstFitting(
        [&](int32_t r) {
          return PngDecodeCost(header->Width, header->Height, header->SampleBytes(), storeBytes, header->Interlaced,
                               r);
        },
        0, LastUsefulReduction(header->Width, header->Height));
  if (reduction < 0) {
    LogPictureOverBudget(name, header->Width, header->Height);
    return nullptr;
  }
  TRef<TPngBitmapStore> store = New<TPngBitmapStore>(name, header.get(), reduction, source.get(), params);
  store->Charge = std::move(held);
  store->ColorProfile = ReadPngProfile(stream, name);
  // Read to its end, as far as the caller can tell: the store has it all.
  stream->SetPosition(stream->GetSize());
  return store;
}

void InitSysPngLoader() {
  RegisterImageLoader(&LoadPngImage, {u".png"});
  RegisterIccReader(&ReadPngProfile, {u".png"});
}
