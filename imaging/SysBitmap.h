// System bitmaps: bitmaps in any registered pixel format whose rows are
// memory addresses supplied by someone else (a pixel buffer, another
// bitmap's rows, a locked texture). Because rows are addresses, views are
// cheap: TCropBitmap shows a rectangle of another system bitmap without
// copying, TSysDirectWrapper shows a TDirectBitmap. A system bitmap never
// frees its rows; the views keep the owner of the memory alive.
//
// The factory installed here answers requests for TBitmap, TSysBitmap and
// TSysDirectWrapper with a wrapper over a fresh TDirectBitmap.
#pragma once

#include <vector>

#include "imaging/kvBitmap.h"

// Premultiply modes of CopyRect: none, c × a div 255, (c × a) shr 8.
enum : int32_t {
  pmNone = 0,
  pmDiv255 = 255,
  pmShr8 = 256,
};

class TSysBitmap : public TBitmap {
 public:
  static const TBitmapClassInfo Class;
  TBitmapClass GetBitmapClass() const override { return &Class; }

  void Create(TPoint size, TPixelFormat* format, std::vector<uint8_t*> rows, int32_t pitch);
  void SetRows(TPoint size, TPixelFormat* format, std::vector<uint8_t*> rows, int32_t pitch);

  // Copies min(count, room in buffer, Width - x) pixels; nothing for a row
  // or column outside the bitmap.
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;

  // Copies source from sourceOrigin into destRect, clipped to both,
  // converting formats; premultiply is pmNone, pmDiv255 or pmShr8 and is
  // ignored for destinations without alpha. Stops, keeping the rows done,
  // when the progress callback answers false.
  virtual void CopyRect(const TRect& destRect, TBitmap* source, TPoint sourceOrigin, int32_t premultiply);
  void CopyFrom(TBitmap* source);

  uint8_t* Row(int32_t y) const { return Rows[size_t(y)]; }
  uint8_t* Rows8(int32_t y) const { return Row(y); }
  uint16_t* Rows16(int32_t y) const { return reinterpret_cast<uint16_t*>(Row(y)); }
  TFColor* Rows24(int32_t y) const { return reinterpret_cast<TFColor*>(Row(y)); }
  TFColorA* Rows32(int32_t y) const { return reinterpret_cast<TFColorA*>(Row(y)); }
  const std::vector<uint8_t*>& RowTable() const { return Rows; }

  // Bytes from one row to the next when the rows lie evenly in one block;
  // 0 when they do not.
  int32_t Pitch = 0;

 private:
  std::vector<uint8_t*> Rows;
};

// A system bitmap over memory of an owner object. With ownsOwner the bitmap
// holds a reference to the owner until it is released.
class TRefBitmap : public TSysBitmap {
 public:
  static const TBitmapClassInfo Class;
  TBitmapClass GetBitmapClass() const override { return &Class; }

  void Create(TPoint size, TPixelFormat* format, std::vector<uint8_t*> rows, int32_t pitch, TRefObject* owner,
              bool ownsOwner);

  TRefObject* Owner = nullptr;
  bool OwnsOwner = false;

 protected:
  void Dispose() override;

 private:
  TRef<TRefObject> OwnerReference;
};

// A view of a rectangle of another system bitmap, sharing its pixels.
class TCropBitmap : public TRefBitmap {
 public:
  static const TBitmapClassInfo Class;
  TBitmapClass GetBitmapClass() const override { return &Class; }

  // rect is clipped to source; an empty result is an assertion failure.
  void Create(const TRect& rect, TSysBitmap* source, bool ownsSource);
};

// A TDirectBitmap seen as a system bitmap.
class TSysDirectWrapper : public TSysBitmap {
 public:
  static const TBitmapClassInfo Class;
  TBitmapClass GetBitmapClass() const override { return &Class; }

  void Create(TDirectBitmap* source, bool owns);

  TDirectBitmap* Source = nullptr;
  bool Owns = false;

 protected:
  void Dispose() override;

 private:
  TRef<TDirectBitmap> SourceReference;
};

// Fills rect, clipped to the bitmap, with an "A8R8G8B8" colour converted to
// the bitmap's format.
void FillSysBitmapRect(TSysBitmap* bitmap, const TRect& rect, TARGB color);
// A system bitmap from the factory chain.
TRef<TSysBitmap> NewSysBitmap(int32_t width, int32_t height, TPixelFormat* format);
TRef<TSysBitmap> NewSysBitmapOfSize(TPoint size, TPixelFormat* format);
// A wrapper owning a new TDirectBitmap.
TRef<TSysDirectWrapper> NewDirectWrapper(int32_t width, int32_t height, TPixelFormat* format);

// Premultiply 32-bit pixels in place: c × a div 255, or (c × a) shr 8.
// Pixels with alpha 255 stay as they are.
void PremultiplyRow255(TFColorA* pixels, int32_t count);
void PremultiplyRow256(TFColorA* pixels, int32_t count);

// Unit start and end: chains the factory.
void InitSysBitmap();
void DoneSysBitmap();
