#include "imaging/SysBitmapLoader.h"

#include <algorithm>

#include "imaging/PictureCost.h"

void TBmpBitmapStore::Create(const UnicodeString& name, const TBmpFileInfo& file, int32_t reduction, TStream* source,
                             const TLoadParams& params) {
  TLevelDecodingStore::Create(name, TPoint{file.Width, file.Height}, reduction, file.Format, params);
  File = file;
  Source = TRef<TStream>::Share(source);
}

int64_t TBmpBitmapStore::FileLevelCost(int32_t r) { return BmpLevelCost(File, r, false); }

TRef<TBitmap> TBmpBitmapStore::DecodeFileLevel(int32_t r, bool&) {
  if (r > 0) return ReadBmpLevel(Source.get(), r);
  TRef<TDirectBitmap> bitmap = ReadBmpFile(Source.get(), true, 0);
  if (!bitmap) return nullptr;
  return New<TSysDirectWrapper>(bitmap.get(), true);
}

int64_t BmpLevelCost(const TBmpFileInfo& info, int32_t r, bool storeHasAlpha) {
  const int64_t pixels = ReducedSide(info.Width, r) * ReducedSide(info.Height, r);
  const bool alpha = info.Format->HasAlpha;
  if (r > 0) {
    // Averaged into 24 or 32 bits, one row of sums and one read row beside.
    const int64_t levelBytes = alpha ? 4 : 3, smallerBytes = storeHasAlpha ? 4 : levelBytes;
    return pixels * levelBytes + pixels * smallerBytes / 3 + int64_t(info.Width) * 40;
  }
  // Pixels of fewer than three bytes are widened to three for the smaller
  // levels, a whole copy at a time; a store that claims alpha keeps its
  // smaller levels in four.
  const int32_t storeBytes = info.Format->BytesPerPixel;
  const int32_t workBytes = storeBytes < 3 ? 3 : 0;
  const int32_t levelBytes = storeHasAlpha ? 4 : std::max(storeBytes, 3);
  return pixels * (storeBytes + workBytes) + pixels * levelBytes / 3;
}

int32_t BmpLoadReduction(const TBmpFileInfo& info, const UnicodeString& name, int64_t extraBytes,
                         bool storeHasAlpha) {
  const int32_t reduction = DecodedPictures().FirstFitting(
      [&](int32_t r) { return BmpLevelCost(info, r, storeHasAlpha) + extraBytes; }, 0,
      LastUsefulReduction(info.Width, info.Height));
  if (reduction < 0) LogPictureOverBudget(name, info.Width, info.Height);
  return reduction;
}

TRef<TBitmapStore> LoadBmpImage(TStream* stream, const UnicodeString& name, bool freeStream,
                                const TLoadParams& params) {
  TBmpFileInfo info;
  if (!ReadBmpFileInfo(stream, info)) return nullptr;
  const int64_t start = stream->GetPosition();
  // Uncompressed rows on disk are read from their file again for each
  // level: a copy in memory would take what the whole picture takes.
  TRef<TStream> source = info.Rle ? nullptr : KeepPictureFile(stream, freeStream);
  TPictureBudget::TCharge held;
  if (!source) {
    source = HoldPictureSource(stream, freeStream);
    if (!source) return nullptr;
    // The copy is held until the picture's whole level is made.
    held = TakePictureBytes(source->GetSize());
    if (held.GetBytes() != source->GetSize()) {
      LogPictureOverBudget(name, info.Width, info.Height);
      stream->SetPosition(start);
      return nullptr;
    }
  }
  const int32_t reduction = BmpLoadReduction(info, name, 0, false);
  if (reduction < 0) {
    stream->SetPosition(start);
    return nullptr;
  }
  TRef<TBmpBitmapStore> store = New<TBmpBitmapStore>(name, info, reduction, source.get(), params);
  store->Charge = std::move(held);
  return store;
}

void InitSysBitmapLoader() { RegisterImageLoader(&LoadBmpImage, {u".bmp", u".dib"}); }
