#include "imaging/SysImage.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "core/kvStreamUtils.h"
#include "core/sxFileStream.h"
#include "core/sxLog.h"
#include "imaging/PictureCost.h"
#include "imaging/SysBitmapResize.h"
#include "imaging/SysBitmapUtils.h"

namespace {

const char* const SysImageUnit = "SysImage";

TPixelFormat* WorkFormat(TBitmap* bitmap) {
  return bitmap->PixelFormat->HasAlpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
}

TSysBitmap* AsSysBitmap(TBitmap* bitmap) {
  return bitmap && bitmap->IsInstanceOf(&TSysBitmap::Class) ? static_cast<TSysBitmap*>(bitmap) : nullptr;
}

// Makes result's bitmap a system bitmap in the work format the store owns.
void ConvertForTurning(TBitmapStore* store, TMipLevelResult& result, TPixelFormat* format) {
  TRef<TBitmap> converted = result.Bitmap->ConvertTo(format, &TSysBitmap::Class, store->Progress);
  Assert(bool(converted), u"Invalid Combination Of Bitmap Parameters", SysImageUnit, 281);
  result.Bitmap = converted;
  result.Owned = true;
}

void RotateLevel90(TBitmapStore* store, TMipLevelResult& result, bool clockwise) {
  TPixelFormat* format = WorkFormat(result.Bitmap.get());
  TSysBitmap* source = AsSysBitmap(result.Bitmap.get());
  if (!source || source->PixelFormat != format) {
    ConvertForTurning(store, result, format);
    source = static_cast<TSysBitmap*>(result.Bitmap.get());
  }
  TRef<TSysBitmap> turned = NewSysBitmap(source->Height, source->Width, format);
  turned->OnProgress = store->Progress;
  bool wide = format->BytesPerPixel == 4;
  if (clockwise)
    wide ? RotateClockwise32(source, turned.get()) : RotateClockwise24(source, turned.get());
  else
    wide ? RotateCounterClockwise32(source, turned.get()) : RotateCounterClockwise24(source, turned.get());
  result.Bitmap = turned;
  result.Owned = true;
}

// The level of size for a picture that could not be decoded: the
// placeholder fitted in its middle on the placeholder's own back colour
// (its corner pixel); plain grey without one.
TRef<TSysBitmap> UndecodableLevel(const UnicodeString& name, TPoint size) {
  // One at a time: levels of several pictures are decoded side by side,
  // and the placeholder is drawn text.
  static std::mutex drawing;
  std::lock_guard guard(drawing);
  TRef<TSysBitmap> level = NewSysBitmapOfSize(size, PixelFormatA8R8G8B8);
  TRef<TImage> placeholder = UndecodablePicture ? UndecodablePicture(name) : nullptr;
  TSysBitmap* source =
      placeholder ? AsSysBitmap(placeholder->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TSysBitmap::Class)) : nullptr;
  if (source && (source->Width <= 0 || source->Height <= 0)) source = nullptr;
  TARGB back = MakeARGB(100, 100, 100, 255);
  if (source) {
    const TFColorA corner = source->Rows32(0)[0];
    back = MakeARGB(corner.R, corner.G, corner.B, 255);
  }
  FillSysBitmapRect(level.get(), TRect{0, 0, size.X, size.Y}, back);
  if (source) {
    const double scale = std::min(double(size.X) / source->Width, double(size.Y) / source->Height);
    const int32_t w = std::max(1, int32_t(source->Width * scale)), h = std::max(1, int32_t(source->Height * scale));
    const TRect dest{(size.X - w) / 2, (size.Y - h) / 2, (size.X - w) / 2 + w, (size.Y - h) / 2 + h};
    ResizeBitmap32(level.get(), source, dest, TRect{0, 0, source->Width, source->Height}, back);
  }
  return level;
}

// The placeholder at a level refused for its memory, taking almost none:
// drawn in a band of at most 256 rows across the middle, every row above
// and below it one shared row of the placeholder's back colour. A level of
// a large picture whose whole copy would pass the budget costs one band.
TRef<TSysBitmap> OverBudgetLevel(const UnicodeString& name, TPoint size) {
  constexpr int32_t MaxBand = 256;
  if (size.Y <= MaxBand + 1) return UndecodableLevel(name, size);
  // The band's last row is the back colour the other rows share.
  TRef<TSysBitmap> band = UndecodableLevel(name, TPoint{size.X, MaxBand + 1});
  const TFColorA corner = band->Rows32(0)[0];
  FillSysBitmapRect(band.get(), TRect{0, MaxBand, size.X, MaxBand + 1},
                    MakeARGB(corner.R, corner.G, corner.B, corner.A));
  std::vector<uint8_t*> rows(size_t(size.Y), band->Row(MaxBand));
  const int32_t top = (size.Y - MaxBand) / 2;
  for (int32_t y = 0; y < MaxBand; ++y) rows[size_t(top + y)] = band->Row(y);
  return New<TRefBitmap>(size, band->PixelFormat, std::move(rows), band->Pitch, band.get(), true);
}

}  // namespace

EPictureOverBudget LevelOverBudget(const UnicodeString& name, int64_t width, int64_t height,
                                   UnicodeStringView instead) {
  TPictureBudget& budget = DecodedPictures();
  const int64_t left = std::max<int64_t>(budget.GetLimit() - budget.InUse(), 0);
  return EPictureOverBudget(u"Picture " + name + u" at " + IntToStr(int32_t(width)) + u" x " +
                            IntToStr(int32_t(height)) + u" does not fit in the " + IntToStr(int32_t(left >> 20)) +
                            u" MiB left of the decoded pictures' budget: " + UnicodeString(instead));
}

// --- TSysBitmapStore ------------------------------------------------------

void TSysBitmapStore::Create(const UnicodeString& name, TPoint size, TPixelFormat* format,
                             const TLoadParams& params) {
  TBitmapStore::Create();
  Info = TImageParams{name, size, format};
  if (params.OpenHook) DecodeHook = params.OpenHook(params.Data, Info);
}

TBitmap* TSysBitmapStore::MatchMipBitmap(TBitmap* bitmap, TBitmapClass cls, TPixelFormat* format) {
  if (cls && ClassInheritsFrom(cls, &TDirectBitmap::Class) && bitmap->IsInstanceOf(&TSysDirectWrapper::Class)) {
    TDirectBitmap* direct = static_cast<TSysDirectWrapper*>(bitmap)->Source;
    if (direct && (!format || format == direct->PixelFormat) && direct->IsInstanceOf(cls)) return direct;
    return nullptr;
  }
  return TBitmapStore::MatchMipBitmap(bitmap, cls, format);
}

bool TSysBitmapStore::ShowsLoadError(int32_t level) const {
  return level >= 0 && level < 32 && (LoadErrorLevels.load(std::memory_order_acquire) >> level & 1u) != 0;
}

TPictureBudget::TCharge TSysBitmapStore::TakeLevelCharge(int32_t level, int64_t bytes, UnicodeStringView instead) {
  TPictureBudget::TCharge charge = TakePictureBytes(bytes);
  if (charge.GetBytes() != bytes || bytes < 0)
    throw LevelOverBudget(Info.Name, ReducedSide(Info.Size.X, level), ReducedSide(Info.Size.Y, level), instead);
  return charge;
}

int64_t TSysBitmapStore::LevelCost32(int32_t level) const {
  return StoredPictureCost(Info.Size.X, Info.Size.Y, 4, 0, level);
}

void TSysBitmapStore::MarkLoadError(int32_t level) {
  if (level >= 0 && level < 32) LoadErrorLevels.fetch_or(1u << level, std::memory_order_acq_rel);
}

void TSysBitmapStore::CreateMipLevel(TMipLevelResult& result, int32_t level, TPixelFormat* format,
                                     TBitmapClass cls) {
  Assert(level >= 0, u"TSysBitmapStore.GetMipLevel - Index<0", SysImageUnit, 95);
  // A file that fails only as its pixels are decoded (tables missing, scan
  // data damaged) shows the placeholder, as one refused at load does: a
  // failure here would hold back every slide that shows it.
  if (!DecodeFailed) {
    try {
      DecodeLevel(result, level);
    } catch (const EDecodeDeferred&) {
      // Put off, not failed: the level is asked for again.
      throw;
    } catch (const EPictureOverBudget& e) {
      // This level only: a smaller one may fit, and the levels made stay.
      if (!OverBudgetLogged) GetLog()->Write(e.Message);
      OverBudgetLogged = true;
      TPoint size = Info.Size;
      for (int32_t i = 0; i < level; ++i) size = TPoint{(size.X + 1) / 2, (size.Y + 1) / 2};
      result = TMipLevelResult{OverBudgetLevel(Info.Name, size), true, level};
      result.Bitmap->OnProgress = Progress;
      MarkLoadError(level);
      return;
    } catch (const std::exception& e) {
      GetLog()->Write(u"Picture " + Info.Name + u" cannot be decoded: " + StdUtf8ToUnicode(e.what()));
      DecodeFailed = true;
    }
  }
  if (DecodeFailed) {
    TPoint size = Info.Size;
    for (int32_t i = 0; i < level; ++i) size = TPoint{(size.X + 1) / 2, (size.Y + 1) / 2};
    result = TMipLevelResult{UndecodableLevel(Info.Name, size), true, level};
    result.Bitmap->OnProgress = Progress;
    MarkLoadError(level);
    return;
  }
  if (result.Bitmap) {
    result.Bitmap->OnProgress = Progress;
    if (DecodeHook) {
      DecodeHook(this, result);
      result.Bitmap->OnProgress = Progress;
    }
    return;
  }
  // Nothing larger to halve: the caller reports the missing level.
  if (level == 0) return;

  // Halve the next larger level: premultiplied when the picture has alpha,
  // so that transparent pixels do not bleed their colour.
  bool hasAlpha = Info.PixelFormat && Info.PixelFormat->HasAlpha;
  TPixelFormat* sourceFormat = hasAlpha ? PixelFormatA8r8g8b8 : PixelFormatR8G8B8;
  TPixelFormat* targetFormat =
      !hasAlpha ? PixelFormatR8G8B8 : format == PixelFormatA8r8g8b8 ? PixelFormatA8r8g8b8 : PixelFormatA8R8G8B8;

  TSysBitmap* source = nullptr;
  TRef<TSysBitmap> temporary;
  // Level 0 in another format is converted as it is halved: row by row
  // from another 32-bit format (straight alpha to premultiplied), else into
  // a copy dropped at once. A whole converted copy kept beside the decoded
  // one would double what a large picture takes.
  bool convert = false;
  if (level == 1) {
    TBitmap* full = GetMipLevel(0, nullptr, nullptr);
    TSysBitmap* sys = AsSysBitmap(full);
    if (sys && sys->PixelFormat == sourceFormat) {
      source = sys;
    } else if (sys && sys->PixelFormat->BytesPerPixel == 4 && sourceFormat->BytesPerPixel == 4) {
      source = sys;
      convert = true;
    } else if (sys && sys->PixelFormat == PixelFormatR8G8B8) {
      // Opaque pixels (a picture whose store claims alpha, as a picture
      // container does) are halved as they are and the half converted:
      // premultiplying an opaque pixel changes nothing.
      source = sys;
      sourceFormat = PixelFormatR8G8B8;
    } else {
      temporary = NewSysBitmap(full->Width, full->Height, sourceFormat);
      temporary->OnProgress = Progress;
      temporary->CopyFrom(full);
      source = temporary.get();
    }
  }
  if (!source) source = static_cast<TSysBitmap*>(GetMipLevel(level - 1, sourceFormat, &TSysBitmap::Class));
  if (ShowsLoadError(level - 1)) MarkLoadError(level);

  int32_t width = (source->Width + 1) / 2, height = (source->Height + 1) / 2;
  TRef<TSysBitmap> target;
  if ((!format || format == targetFormat) && cls && ClassInheritsFrom(cls, &TSysBitmap::Class)) {
    TRef<TBitmap> made = BitmapFactory(width, height, targetFormat, cls, nullptr, Progress);
    if (TSysBitmap* sys = AsSysBitmap(made.get())) target = TRef<TSysBitmap>::Share(sys);
  }
  if (!target) target = NewSysBitmap(width, height, targetFormat);
  target->OnProgress = Progress;

  // Halved in the source format, then converted to the target's.
  TRef<TSysBitmap> halved = sourceFormat == targetFormat ? target : NewSysBitmap(width, height, sourceFormat);
  if (convert)
    HalveBitmapConverted(source, halved.get());
  else if (sourceFormat->BytesPerPixel == 3)
    HalveBitmap24(source, halved.get());
  else
    HalveBitmap(source, halved.get());
  if (halved != target) target->CopyFrom(halved.get());
  result.Bitmap = target;
  result.Owned = true;
  result.Level = level;
}

// --- TLevelDecodingStore -------------------------------------------------

void TLevelDecodingStore::Create(const UnicodeString& name, TPoint fileSize, int32_t reduction, TPixelFormat* format,
                                 const TLoadParams& params) {
  TSysBitmapStore::Create(
      name, TPoint{int32_t(ReducedSide(fileSize.X, reduction)), int32_t(ReducedSide(fileSize.Y, reduction))}, format,
      params);
  FileSize = fileSize;
  Reduction = reduction;
  ChargesByLevel = true;
}

void TLevelDecodingStore::Dispose() {
  Source.reset();
  TSysBitmapStore::Dispose();
}

TRef<TBitmap> TLevelDecodingStore::ReadFileLevel(int32_t r, bool& owned) {
  if (Source) Source->SetPosition(0);
  owned = true;
  return DecodeFileLevel(r, owned);
}

void TLevelDecodingStore::DecodeLevel(TMipLevelResult& result, int32_t level) {
  result.Bitmap.reset();
  if (level < 0 || level > 30 || !HoldsFile()) return;
  const int32_t r = std::min(Reduction + level, 30);
  // A larger level held is halved instead: cheaper than the file, where
  // the halving is the picture the decoder would make.
  bool larger = false;
  for (int32_t l = 0; l < level && !larger; ++l) larger = HasLevel(l);
  if (larger && !ReadsLevelWhateverIsHeld(r)) return;
  TPictureBudget::TCharge charge;
  TRef<TBitmap> bitmap;
  bool owned = true;
  try {
    const int64_t workingBytes = FileLevelWorkingBytes(r);
    std::optional<TWorkingMemoryCharge> working;
    if (workingBytes > 0) {
      // The level's bytes with the working memory: a decode put off, or
      // waiting for others' memory, holds none of them meanwhile.
      working.emplace(workingBytes, FileLevelCost(r));
      if (working->WouldWait())
        throw EDecodeDeferred(u"Picture " + Info.Name + u" waits for the memory other decodes hold");
      if (!working->Held())
        throw LevelOverBudget(Info.Name, ReducedSide(Info.Size.X, level), ReducedSide(Info.Size.Y, level));
      charge = working->TakeKept();
    } else {
      charge = TakeLevelCharge(level, FileLevelCost(r));
    }
    bitmap = ReadFileLevel(r, owned);
  } catch (const EPictureOverBudget&) {
    // The larger level held is halved instead.
    if (larger) return;
    throw;
  }
  if (!bitmap) throw TCommonException(u"its data does not decode");
  Charge.Absorb(std::move(charge));
  result = TMipLevelResult{bitmap, owned, level};
  // Every later level is halved from this one, unless the next is read
  // from the file whatever is held.
  if (level == 0 && !ReadsLevelWhateverIsHeld(std::min(Reduction + 1, 30))) Source.reset();
}

bool TLevelDecodingStore::ReadsUnkeptFromFile(int32_t level) {
  if (!HoldsFile() || HasLevel(level)) return false;
  if (ReadsLevelWhateverIsHeld(std::min(Reduction + level, 30))) return true;
  for (int32_t larger = 0; larger < level; ++larger)
    if (HasLevel(larger)) return false;
  return true;
}

TRef<TBitmap> TLevelDecodingStore::DecodeUnkeptLevel(int32_t level) {
  if (level < 0 || level > 30 || DecodeHook) return nullptr;
  TLockGuard guard(GetMakeLock());
  if (!ReadsUnkeptFromFile(level)) return nullptr;
  const int32_t r = std::min(Reduction + level, 30);
  try {
    bool owned = true;
    TRef<TBitmap> bitmap = ReadFileLevel(r, owned);
    // A bitmap its decoder keeps is the store's to charge.
    return owned ? bitmap : nullptr;
  } catch (const EDecodeDeferred&) {
    // Put off, not failed: GetMipLevel would be put off as well.
    throw;
  } catch (const std::exception&) {
    return nullptr;
  }
}

int64_t TLevelDecodingStore::UnkeptLevelCost(int32_t level) {
  const int32_t r = std::clamp(Reduction + level, 0, 30);
  return FileLevelCost(r) + FileLevelWorkingBytes(r);
}

// The part of level clipped to it; empty when nothing of it is inside.
TRect TLevelDecodingStore::ClipToLevel(int32_t level, const TRect& part) const {
  const int32_t r = std::clamp(Reduction + level, 0, 30);
  const TRect whole{0, 0, int32_t(ReducedSide(std::max(FileSize.X, 0), r)),
                    int32_t(ReducedSide(std::max(FileSize.Y, 0), r))};
  const TRect clipped{std::max(part.Left, whole.Left), std::max(part.Top, whole.Top),
                      std::min(part.Right, whole.Right), std::min(part.Bottom, whole.Bottom)};
  return clipped.Left < clipped.Right && clipped.Top < clipped.Bottom ? clipped : TRect{};
}

TRef<TBitmap> TLevelDecodingStore::DecodeLevelPart(int32_t level, const TRect& part) {
  if (level < 0 || level > 30 || DecodeHook) return nullptr;
  const TRect clipped = ClipToLevel(level, part);
  if (clipped.IsEmpty()) return nullptr;
  TLockGuard guard(GetMakeLock());
  if (!ReadsUnkeptFromFile(level)) return nullptr;
  const int32_t r = std::min(Reduction + level, 30);
  try {
    if (Source) Source->SetPosition(0);
    return DecodeFilePart(r, clipped);
  } catch (const EDecodeDeferred&) {
    throw;
  } catch (const std::exception&) {
    return nullptr;
  }
}

int64_t TLevelDecodingStore::LevelPartCost(int32_t level, const TRect& part) {
  if (level < 0 || level > 30) return 0;
  const TRect clipped = ClipToLevel(level, part);
  return clipped.IsEmpty() ? 0 : FilePartCost(std::min(Reduction + level, 30), clipped);
}

TRef<TBitmap> TLevelDecodingStore::DecodeEarlyLevel(int32_t level, int32_t& early) {
  early = -1;
  if (level < 0 || level > 30 || DecodeHook) return nullptr;
  TLockGuard guard(GetMakeLock());
  if (!ReadsUnkeptFromFile(level)) return nullptr;
  try {
    if (Source) Source->SetPosition(0);
    int32_t r = -1;
    TRef<TBitmap> bitmap = DecodeFileEarly(std::min(Reduction + level, 30), r);
    if (!bitmap || r < Reduction + level) return nullptr;
    early = r - Reduction;
    return bitmap;
  } catch (const EDecodeDeferred&) {
    throw;
  } catch (const std::exception&) {
    return nullptr;
  }
}

int64_t TLevelDecodingStore::EarlyLevelCost(int32_t level) {
  return level < 0 || level > 30 ? 0 : FileEarlyCost(std::min(Reduction + level, 30));
}

int32_t TLevelDecodingStore::FinestLevelReadAlike(int32_t level) {
  if (level < 0 || Reduction + level <= LargestFileReduction()) return level;
  return std::clamp(LargestFileReduction() - Reduction, 0, level);
}

TRef<TStream> HoldPictureSource(TStream* stream, bool freeStream) {
  const int64_t start = stream->GetPosition();
  if (freeStream && start == 0) {
    if (auto* memory = dynamic_cast<TMemoryStream*>(stream)) return TRef<TStream>::Share(memory);
  }
  const int64_t count = stream->GetSize() - start;
  TRef<TMemoryStream> copy = New<TMemoryStream>();
  if (count > 0) copy->CopyFrom(stream, count);
  stream->SetPosition(start);
  if (copy->GetSize() != std::max<int64_t>(count, 0)) return nullptr;
  copy->SetPosition(0);
  return copy;
}

TRef<TStream> KeepPictureFile(TStream* stream, bool freeStream) {
  if (!freeStream || stream->GetPosition() != 0) return nullptr;
  TStream* bytes = stream;
  while (auto* window = dynamic_cast<TPartialStream*>(bytes)) bytes = window->GetSource();
  if (!dynamic_cast<TFileStream*>(bytes)) return nullptr;
  return TRef<TStream>::Share(stream);
}

// --- TWrapperBitmapStore --------------------------------------------------

void TWrapperBitmapStore::Create(const UnicodeString& name, TBitmap* bitmap, bool owns, const TLoadParams& params) {
  Assert(bitmap != nullptr, u"", SysImageUnit, 160);
  TSysBitmapStore::Create(name, TPoint{bitmap->Width, bitmap->Height}, bitmap->PixelFormat, params);
  Bitmap = bitmap;
  Owns = owns;
  if (owns) BitmapReference = TRef<TBitmap>::Share(bitmap);
}

void TWrapperBitmapStore::DecodeLevel(TMipLevelResult& result, int32_t level) {
  if (level != 0) return;
  result.Bitmap = TRef<TBitmap>::Share(Bitmap);
  result.Owned = false;
  result.Level = 0;
}

void TWrapperBitmapStore::Dispose() {
  TSysBitmapStore::Dispose();
  BitmapReference.reset();
  Bitmap = nullptr;
}

// --- Services -------------------------------------------------------------

TRef<TImage> SysImageFromBitmap(TBitmap* bitmap, bool owns, const UnicodeString& name) {
  if (!bitmap) return nullptr;
  TRef<TBitmap> shown;
  if (bitmap->IsInstanceOf(&TDirectBitmap::Class)) {
    shown = New<TSysDirectWrapper>(static_cast<TDirectBitmap*>(bitmap), owns);
    owns = true;
  } else if (!bitmap->IsInstanceOf(&TSysBitmap::Class)) {
    TRef<TSysBitmap> copy = NewSysBitmap(bitmap->Width, bitmap->Height, bitmap->PixelFormat);
    copy->CopyFrom(bitmap);
    shown = copy;
    owns = true;
  } else {
    shown = TRef<TBitmap>::Share(bitmap);
  }
  TRef<TWrapperBitmapStore> store = New<TWrapperBitmapStore>(name, shown.get(), owns, DefaultLoadParams);
  return New<TImage>(store.get());
}

void RotateLevel180(TBitmapStore* store, TMipLevelResult& result) {
  TPixelFormat* format = WorkFormat(result.Bitmap.get());
  TSysBitmap* sys = AsSysBitmap(result.Bitmap.get());
  if (!result.Owned || !sys || sys->PixelFormat != format) ConvertForTurning(store, result, format);
  sys = static_cast<TSysBitmap*>(result.Bitmap.get());
  if (format->BytesPerPixel == 4)
    Rotate180(sys);
  else
    Rotate180Rgb(sys);
}

void RotateLevel90Right(TBitmapStore* store, TMipLevelResult& result) { RotateLevel90(store, result, true); }
void RotateLevel90Left(TBitmapStore* store, TMipLevelResult& result) { RotateLevel90(store, result, false); }

void InitSysImage() {
  ImageFromBitmapHook = &SysImageFromBitmap;
  Rotate90LeftHook = &RotateLevel90Left;
  Rotate90RightHook = &RotateLevel90Right;
  Rotate180Hook = &RotateLevel180;
}

void DoneSysImage() {
  ImageFromBitmapHook = nullptr;
  Rotate90LeftHook = nullptr;
  Rotate90RightHook = nullptr;
  Rotate180Hook = nullptr;
}
