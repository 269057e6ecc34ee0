/*
 * Implements bitmaps whose pixels are reached through a table of row addresses, the views built on
 * them, and the factory hook. Create checks the size against the row table, and SetRows stores it.
 * GetPixels copies bytes straight from those addresses. CopyRect clips the copy, then for each row
 * moves bytes, converts them, or reads through the source's GetPixels, and premultiplies where
 * asked. TRefBitmap and TSysDirectWrapper can hold a reference to the memory's owner, and their
 * Dispose drops it before the base Dispose runs. InitSysBitmap puts SysBitmapFactory in front of
 * the factory that was installed before it, and DoneSysBitmap restores that factory.
 */
#include "imaging/SysBitmap.h"

#include <algorithm>
#include <cstring>

#include "imaging/SysPixelFormat.h"

namespace {

// Unit name given to every assertion of this file.
const char* const SysBitmapUnit = "SysBitmap";

// Size of the colour pattern that fills copy across rows.
constexpr int32_t FillPatternBytes = 3072;

// Null until InitSysBitmap runs and again after DoneSysBitmap.
TBitmapFactory PreviousFactory = nullptr;

// Marked noreturn, so callers such as TSysDirectWrapper::Create go on to use the checked object
// only when the check passed.
[[noreturn]] void FailWithClass(const TRefObject* object, const char* text, int line) {
  AssertFailure(AsciiToUnicode(object->ClassName() + text), SysBitmapUnit, line);
}

// A null class, or a class TSysDirectWrapper inherits from, gets a wrapper over a fresh
// TDirectBitmap. Any other class, TRefBitmap for instance, goes to the previous factory, or yields
// null when there is none.
TRef<TBitmap> SysBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls,
                               TBitmap* source, const TProgressEvent& progress) {
  if (cls && !ClassInheritsFrom(&TSysDirectWrapper::Class, cls))
    return PreviousFactory ? PreviousFactory(width, height, format, cls, source, progress) : nullptr;
  TRef<TSysDirectWrapper> bitmap = NewDirectWrapper(width, height, format);
  bitmap->OnProgress = progress;
  // CopyFrom clips, so a source of another size fills only the overlap.
  if (source) bitmap->CopyFrom(source);
  return bitmap;
}

// Any mode other than the two premultiply modes, pmNone included, leaves the row untouched.
void ApplyPremultiply(int32_t premultiply, uint8_t* row, int32_t count) {
  TFColorA* pixels = reinterpret_cast<TFColorA*>(row);
  if (premultiply == pmDiv255)
    PremultiplyRow255(pixels, count);
  else if (premultiply == pmShr8)
    PremultiplyRow256(pixels, count);
}

}  // namespace

const TBitmapClassInfo TSysBitmap::Class{"TSysBitmap", &TBitmap::Class};
const TBitmapClassInfo TRefBitmap::Class{"TRefBitmap", &TSysBitmap::Class};
const TBitmapClassInfo TCropBitmap::Class{"TCropBitmap", &TRefBitmap::Class};
const TBitmapClassInfo TSysDirectWrapper::Class{"TSysDirectWrapper", &TSysBitmap::Class};

// Because the row count must equal size.Y, a negative height also fails here.
void TSysBitmap::Create(TPoint size, TPixelFormat* format, std::vector<uint8_t*> rows, int32_t pitch) {
  TBitmap::Create();
  Assert(size.X >= 0, u"", SysBitmapUnit, 212);
  Assert(int64_t(rows.size()) == size.Y, u"", SysBitmapUnit, 213);
  SetRows(size, format, std::move(rows), pitch);
}

// Stores the rows without checks; TSysDirectWrapper relies on this to fill its rows after an empty
// Create.
void TSysBitmap::SetRows(TPoint size, TPixelFormat* format, std::vector<uint8_t*> rows, int32_t pitch) {
  Width = size.X;
  Height = size.Y;
  PixelFormat = format;
  Rows = std::move(rows);
  Pitch = pitch;
}

// Returns bytes, not pixels. Example at 4 bytes per pixel: Width 10, x 7, count 5, a 16-byte
// buffer and offset 4 give room (16 − 4) / 4 = 3 and Width − x = 3, so 3 pixels and 12 bytes. An x
// at or past Width gives n ≤ 0, so 0.
int32_t TSysBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (x < 0 || y < 0 || y >= Height || offset < 0) return 0;
  int32_t size = GetBytesPerPixel();
  int64_t room = (int64_t(buffer.size()) - offset) / size;
  int32_t n = int32_t(std::min<int64_t>({int64_t(count), room, int64_t(Width) - x}));
  if (n <= 0) return 0;
  std::memcpy(buffer.data() + offset, Row(y) + size_t(x) * size, size_t(n) * size);
  return n * size;
}

void TSysBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  Assert(GetBytesPerPixel() == 1, u"", SysBitmapUnit, 251);
  GetPixels(buffer, offset, x, y, std::min(count, Width - x));
}

void TSysBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  Assert(GetBytesPerPixel() == 2, u"", SysBitmapUnit, 257);
  // Offset and buffer length are in elements here, so they are scaled to bytes before the
  // byte-level GetPixels.
  GetPixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size() * 2), offset * 2, x, y,
            std::min(count, Width - x));
}

void TSysBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  Assert(GetBytesPerPixel() == 3, u"", SysBitmapUnit, 263);
  GetPixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size() * 3), offset * 3, x, y,
            std::min(count, Width - x));
}

void TSysBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  Assert(GetBytesPerPixel() == 4, u"", SysBitmapUnit, 269);
  GetPixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size() * 4), offset * 4, x, y,
            std::min(count, Width - x));
}

void TSysBitmap::CopyRect(const TRect& destRect, TBitmap* source, TPoint sourceOrigin, int32_t premultiply) {
  Assert(premultiply == pmNone || premultiply == pmDiv255 || premultiply == pmShr8,
         u"Invalid APremultiply parameter Value", SysBitmapUnit, 301);
  // Empty when the rectangle and the source do not overlap; nothing is copied then.
  std::optional<TClippedCopy> clipped =
      ClipCopy(destRect, sourceOrigin, TPoint{Width, Height}, TPoint{source->Width, source->Height});
  if (!clipped) return;
  auto [destX, destY, width, height, sourceX, sourceY] = *clipped;
  int32_t size = GetBytesPerPixel();
  int32_t sourceSize = source->GetBytesPerPixel();
  // Only 32-bit pixels with an alpha channel are premultiplied.
  if (!PixelFormat->HasAlpha || size != 4) premultiply = pmNone;
  bool sameFormat = source->PixelFormat == PixelFormat;
  // Converts from the source's format into this bitmap's format; it is only used when the two
  // formats differ.
  TPixelConverter* converter = sameFormat ? nullptr : GetPixelConverter(PixelFormat, source->PixelFormat);
  // A system source is read through its row addresses; any other bitmap goes through its
  // GetPixels.
  auto* sysSource = dynamic_cast<TSysBitmap*>(source);
  std::vector<uint8_t> buffer;
  // Staging row needed only when a non-system source must be converted.
  if (!sysSource && !sameFormat) buffer.resize(size_t(width) * size_t(sourceSize));
  // Room from destX to the end of the destination row, which bounds the bytes GetPixels may write
  // there.
  size_t destRowBytes = size_t(Width - destX) * size;

  TRowProgress progress(this, height);
  for (int32_t i = 0; i < height; ++i) {
    // A false answer leaves the rows done so far and skips progress.Done().
    if (!progress.Next()) return;
    uint8_t* dest = Row(destY + i) + size_t(destX) * size;
    if (sysSource) {
      const uint8_t* from = sysSource->Row(sourceY + i) + size_t(sourceX) * sourceSize;
      size_t bytes = size_t(width) * size;
      // Copied and premultiplied in one pass where the kernels, which read
      // each block before writing it, cannot overwrite pixels still to come.
      if (sameFormat && premultiply != pmNone && (dest <= from || dest >= from + bytes)) {
        if (premultiply == pmDiv255)
          PremultiplyPixels255(dest, from, width);
        else
          PremultiplyPixels256(dest, from, width);
        // Skips the ApplyPremultiply below, since this row is already premultiplied.
        continue;
      }
      if (sameFormat)
        std::memmove(dest, from, bytes);
      else
        converter->ConvertRow8(dest, from, 0, 0, width);
    } else if (sameFormat) {
      source->GetPixels({dest, destRowBytes}, 0, sourceX, sourceY + i, width);
    } else {
      source->GetPixels(buffer, 0, sourceX, sourceY + i, width);
      converter->ConvertRow8(dest, buffer.data(), 0, 0, width);
    }
    // Overlapping rows and the conversion paths are premultiplied here, in place, after the copy.
    if (premultiply != pmNone) ApplyPremultiply(premultiply, dest, width);
  }
  progress.Done();
}

// Copies from the source origin without premultiplying; only the overlap of the two sizes is
// filled.
void TSysBitmap::CopyFrom(TBitmap* source) { CopyRect(TRect{0, 0, Width, Height}, source, TPoint{0, 0}, pmNone); }

void TRefBitmap::Create(TPoint size, TPixelFormat* format, std::vector<uint8_t*> rows, int32_t pitch,
                        TRefObject* owner, bool ownsOwner) {
  TSysBitmap::Create(size, format, std::move(rows), pitch);
  Owner = owner;
  OwnsOwner = ownsOwner;
  // Owner is kept in either case, but only ownsOwner takes a reference that keeps it alive.
  if (ownsOwner) OwnerReference = TRef<TRefObject>::Share(owner);
}

void TRefBitmap::Dispose() {
  // The reference is released before the base Dispose runs.
  OwnerReference.reset();
  Owner = nullptr;
  TSysBitmap::Dispose();
}

void TCropBitmap::Create(const TRect& rect, TSysBitmap* source, bool ownsSource) {
  TRect area = IntersectRects(rect, TRect{0, 0, source->Width, source->Height});
  size_t left = size_t(area.Left) * size_t(source->GetBytesPerPixel());
  std::vector<uint8_t*> rows(size_t(area.Height()));
  // Each row starts left bytes into the source's row, so the crop shares the source's pixels, and
  // the source's pitch stays valid.
  for (int32_t i = 0; i < area.Height(); ++i) rows[size_t(i)] = source->Row(area.Top + i) + left;
  TRefBitmap::Create(TPoint{area.Width(), area.Height()}, source->PixelFormat, std::move(rows), source->Pitch,
                     source, ownsSource);
  // The check comes after Create so that FailWithClass can report this object's class.
  if (area.IsEmpty()) FailWithClass(this, ".Create - Bitmap is Empty", 402);
}

void TSysDirectWrapper::Create(TDirectBitmap* source, bool owns) {
  // Created empty first, so the assertions below can name this object's class; the rows are set
  // once the source has been checked.
  TSysBitmap::Create(TPoint{0, 0}, source ? source->PixelFormat : nullptr, {}, 0);
  if (!source) FailWithClass(this, ".Create - Bitmap not Assigned", 451);
  if (source->Width < 1 || source->Height < 1) FailWithClass(this, ".Create - Bitmap is Empty", 452);
  std::vector<uint8_t*> rows(size_t(source->Height));
  for (int32_t y = 0; y < source->Height; ++y) rows[size_t(y)] = source->Row(y);
  SetRows(TPoint{source->Width, source->Height}, source->PixelFormat, std::move(rows), 0);
  Source = source;
  Owns = owns;
  // With owns, the wrapper keeps the TDirectBitmap alive while Source points at it.
  if (owns) SourceReference = TRef<TDirectBitmap>::Share(source);
}

void TSysDirectWrapper::Dispose() {
  SourceReference.reset();
  Source = nullptr;
  TSysBitmap::Dispose();
}

void FillSysBitmapRect(TSysBitmap* bitmap, const TRect& rect, TARGB color) {
  TRect area = IntersectRects(rect, TRect{0, 0, bitmap->Width, bitmap->Height});
  if (area.IsEmpty()) return;
  int32_t size = bitmap->GetBytesPerPixel();
  int32_t width = area.Width();
  // The colour is converted once, then the pattern is doubled up to its
  // capacity and copied across the rows in pieces.
  std::vector<uint8_t> pattern(size_t(std::max(FillPatternBytes, size)));
  TFColorA source = ARGBToFColorA(color);
  // One "A8R8G8B8" pixel is converted into the first slot of the pattern.
  GetPixelConverter(bitmap->PixelFormat, PixelFormatA8R8G8B8)
      ->ConvertRow8(pattern.data(), reinterpret_cast<const uint8_t*>(&source), 0, 0, 1);
  int32_t capacity = int32_t(pattern.size()) / size;
  int32_t filled = 1;
  // Doubling at 4 bytes per pixel: capacity is 3072 / 4 = 768, so a width of 1000 fills 1, 2, 4, …
  // 512, then 768. Each row is then written in pieces of 768 and 232 pixels.
  while (filled < width && filled < capacity) {
    int32_t next = std::min({2 * filled, width, capacity});
    std::memcpy(pattern.data() + size_t(filled) * size, pattern.data(), size_t(next - filled) * size);
    filled = next;
  }
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    uint8_t* row = bitmap->Row(y) + size_t(area.Left) * size;
    for (int32_t done = 0; done < width;) {
      int32_t piece = std::min(filled, width - done);
      std::memcpy(row + size_t(done) * size, pattern.data(), size_t(piece) * size);
      done += piece;
    }
  }
  // Progress is reported once, as complete, after every row is filled.
  bitmap->ReportProgress(1.0f);
}

TRef<TSysBitmap> NewSysBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  TRef<TBitmap> bitmap = BitmapFactory(width, height, format, &TSysBitmap::Class, nullptr, {});
  // The factory chain may answer with a bitmap that is not a system bitmap; null is returned then.
  if (!dynamic_cast<TSysBitmap*>(bitmap.get())) return nullptr;
  return TRef<TSysBitmap>::Adopt(static_cast<TSysBitmap*>(bitmap.Detach()));
}

TRef<TSysBitmap> NewSysBitmapOfSize(TPoint size, TPixelFormat* format) {
  return NewSysBitmap(size.X, size.Y, format);
}

TRef<TSysDirectWrapper> NewDirectWrapper(int32_t width, int32_t height, TPixelFormat* format) {
  // The wrapper takes its own reference, which keeps the pixels alive once this local reference
  // goes.
  TRef<TDirectBitmap> pixels = New<TDirectBitmap>(width, height, format);
  return New<TSysDirectWrapper>(pixels.get(), true);
}

void PremultiplyRow255(TFColorA* pixels, int32_t count) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(pixels);
  // The same pointer is passed as source and destination, so the pixels are premultiplied in
  // place.
  PremultiplyPixels255(bytes, bytes, count);
}

void PremultiplyRow256(TFColorA* pixels, int32_t count) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(pixels);
  PremultiplyPixels256(bytes, bytes, count);
}

void InitSysBitmap() {
  // DoneSysBitmap must follow this call; run alone, it would install a null factory.
  PreviousFactory = BitmapFactory;
  BitmapFactory = &SysBitmapFactory;
}

void DoneSysBitmap() {
  BitmapFactory = PreviousFactory;
  PreviousFactory = nullptr;
}
