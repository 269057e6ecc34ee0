// Bitmap base classes and the process-wide bitmap services.
//
// TBitmap is an abstract bitmap with a size, a pixel format and a progress
// callback; it reads its pixels out row by row, so any bitmap can be copied
// into any other. TDirectBitmap owns its pixel memory. Callers ask the
// BitmapFactory chain for a bitmap of a class (or a descendant of it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/SysObj.h"
#include "core/ZeroedMemory.h"
#include "core/sxTypes.h"
#include "imaging/kvColors.h"
#include "imaging/kvPixelFormat.h"

// Bitmap classes as values: a factory is asked for a class and serves it when
// it can make that class or a descendant of it. Each bitmap class has one
// static TBitmapClassInfo naming its parent.
struct TBitmapClassInfo {
  const char* Name;
  const TBitmapClassInfo* Parent;
};
using TBitmapClass = const TBitmapClassInfo*;

// True when cls is ancestor or descends from it; false when either is null.
bool ClassInheritsFrom(TBitmapClass cls, TBitmapClass ancestor);

// Progress of long operations, 0..1; false asks the operation to stop.
using TProgressEvent = std::function<bool(float)>;

using TFColorLine = std::vector<TFColor>;
using TFColorALine = std::vector<TFColorA>;

class TBitmap : public TRefObject {
 public:
  static const TBitmapClassInfo Class;
  virtual TBitmapClass GetBitmapClass() const { return &Class; }

  void Create() { TRefObject::Create(); }

  // A new bitmap of the same class, size and format with a copy of the pixels.
  virtual TRef<TBitmap> Clone();
  // A new bitmap of these pixels converted to format (null: own format) made
  // by the factory chain for cls; null when no factory makes that class. An
  // empty progress means the bitmap's own OnProgress.
  TRef<TBitmap> ConvertTo(TPixelFormat* format, TBitmapClass cls, const TProgressEvent& progress = {});
  // (format null or the very same format) and (cls null or this is a cls).
  bool IsCompatible(TPixelFormat* format, TBitmapClass cls) const;
  bool IsInstanceOf(TBitmapClass cls) const { return ClassInheritsFrom(GetBitmapClass(), cls); }
  // True when OnProgress is empty, else its answer.
  bool ReportProgress(float fraction);
  int32_t GetBytesPerPixel() const { return PixelFormat->BytesPerPixel; }

  // Copies up to count pixels of row y from column x into buffer from byte
  // offset, in the bitmap's own layout; returns the number of bytes copied.
  virtual int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;
  // Copy exactly count pixels into buffer from element offset; each is for
  // formats of 1, 2, 3 or 4 bytes per pixel only.
  virtual void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;
  virtual void GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) = 0;

  int32_t Width = 0;
  int32_t Height = 0;
  // Not owned: formats live until the process ends.
  TPixelFormat* PixelFormat = nullptr;
  TProgressEvent OnProgress;
};

// The request checks the bitmap classes share; failures name the bitmap's
// class and the calling unit.
// GetPixels: the pixel count to copy (count shortened to the row; 0 for
// none) after checking position, offset and buffer space (lines 652, 654,
// 659 of unit).
int32_t CheckPixelsRequest(const TBitmap* bitmap, const char* unit, size_t bufferLength, int32_t offset, int32_t x,
                           int32_t y, int32_t count);
// GetPixels8..32 of a bitmap whose views exist only inside it: pixel size,
// buffer range and pixel range as plain assertions of unit at lines
// firstLine + size, firstLine + 10 + size and firstLine + 20 + size.
void AssertTypedPixelsRequest(const TBitmap* bitmap, const char* unit, int32_t firstLine, int32_t size,
                              size_t bufferLength, int32_t offset, int32_t x, int32_t y, int32_t count);

// Progress of a loop over rows: before each row the fraction done,
// i × (1 / rows) accumulated in single precision; Done reports 1.
class TRowProgress {
 public:
  TRowProgress(TBitmap* bitmap, int32_t rows) : Bitmap(bitmap), Step(1.0f / float(rows)) {}
  // False when the callback asks to stop.
  bool Next() {
    bool proceed = Bitmap->ReportProgress(Fraction);
    Fraction += Step;
    return proceed;
  }
  void Done() { Bitmap->ReportProgress(1.0f); }

 private:
  TBitmap* Bitmap;
  float Step;
  float Fraction = 0;
};

// A bitmap that owns its zero-filled pixel memory. Rows are reached through
// the typed accessors of the format's pixel size; callers must not assume
// any distance between rows.
class TDirectBitmap : public TBitmap {
 public:
  static const TBitmapClassInfo Class;
  TBitmapClass GetBitmapClass() const override { return &Class; }

  void Create(int32_t width, int32_t height, TPixelFormat* format);

  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;

  // Copies source from sourceOrigin into destRect of this bitmap, clipped to
  // both, converting between formats.
  virtual void CopyRect(const TRect& destRect, TBitmap* source, TPoint sourceOrigin);
  void CopyFrom(TBitmap* source);

  // Start of row y; Width × bytes per pixel bytes.
  uint8_t* Row(int32_t y) { return Pixels.data() + size_t(y) * RowSize; }
  uint8_t* Rows8(int32_t y) { return Row(y); }
  uint16_t* Rows16(int32_t y) { return reinterpret_cast<uint16_t*>(Row(y)); }
  TFColor* Rows24(int32_t y) { return reinterpret_cast<TFColor*>(Row(y)); }
  TFColorA* Rows32(int32_t y) { return reinterpret_cast<TFColorA*>(Row(y)); }

 private:
  void CheckTypedRead(int32_t size, const char* name, size_t bufferLength, int32_t offset, int32_t x, int32_t y,
                      int32_t count);
  TZeroedMemory Pixels;
  size_t RowSize = 0;
};

// Fills rect, clipped to the bitmap, with an ARGB colour packed into the
// bitmap's pixel size.
void FillDirectBitmapRect(TDirectBitmap* bitmap, const TRect& rect, TARGB color);

// Clips a copy in place against the destination, then the source; true when
// something remains.
bool ClipCopyRects(int32_t& destX, int32_t& destY, int32_t& width, int32_t& height, int32_t& sourceX,
                   int32_t& sourceY, TPoint destSize, TPoint sourceSize);

// What remains of a copy onto destRect from sourceOrigin once clipped to
// both bitmaps.
struct TClippedCopy {
  int32_t DestX = 0, DestY = 0, Width = 0, Height = 0, SourceX = 0, SourceY = 0;
};
// The copy of destRect from sourceOrigin clipped to both sizes; nothing when
// no pixel remains.
std::optional<TClippedCopy> ClipCopy(const TRect& destRect, TPoint sourceOrigin, TPoint destSize, TPoint sourceSize);

// The bitmap services: process-wide hooks set by unit initialisation.
using TBitmapFactory = TRef<TBitmap> (*)(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls,
                                         TBitmap* source, const TProgressEvent& progress);
using TFindPixelFormat = TPixelFormat* (*)(UnicodeStringView name);
// Note the order: destination first.
using TGetPixelConverter = TPixelConverter* (*)(TPixelFormat* dest, TPixelFormat* source);

// A chain: each unit that adds a bitmap class saves the factory before it
// and passes on the requests it cannot serve.
extern TBitmapFactory BitmapFactory;
// The format of a name, made on its first request; never null.
extern TFindPixelFormat FindPixelFormat;
// The cached converter from source to dest; null when either is null.
extern TGetPixelConverter GetPixelConverter;

extern const uint8_t PngSignature[8];

// The registered formats, set by SysPixelFormat's start.
extern TPixelFormat* PixelFormatY8;
extern TPixelFormat* PixelFormatA8;
extern TPixelFormat* PixelFormatR8G8B8;
extern TPixelFormat* PixelFormatA8R8G8B8;
extern TPixelFormat* PixelFormatX8B8G8R8;
extern TPixelFormat* PixelFormatB8G8R8;
extern TPixelFormat* PixelFormatA8B8G8R8;
extern TPixelFormat* PixelFormatB5G6R5;
extern TPixelFormat* PixelFormatB5G5R5X1;
extern TPixelFormat* PixelFormatA8r8g8b8;
extern TPixelFormat* PixelFormatA8b8g8r8;
extern TPixelFormat* PixelFormatA16R16G16B16;

// Unit start and end: installs and removes the base factory.
void InitKvBitmap();
void DoneKvBitmap();
