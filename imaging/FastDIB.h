// Device-independent bitmaps: the pictures the Windows side of the program
// exchanges with GDI. TFastDIB holds one DIB section (or plain memory laid
// out the same way) with its header, colour table, row table and memory
// device context; it decodes run-length BMP data into itself and draws
// itself onto a device context, blending 32-bit pixels by their alpha.
// TDibBitmap shows a TFastDIB as a system bitmap, so the rest of the
// program draws into DIB memory directly.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/winGdiAPI.h"
#include "imaging/SysBitmap.h"

class TDibBitmap;

class TFastDIB : public TRefObject {
 public:
  void Create();

  // Lays the DIB out: bits (null: memory of its own), size (a negative
  // height stores rows top-down), bit count (0: the screen's) and channel
  // widths of 16- and 32-bit layouts (all 0: the plain layout). Returns the
  // DIB.
  TFastDIB* SetFormat(void* bits, int32_t width, int32_t height, int32_t bitCount, int32_t redBits,
                      int32_t greenBits, int32_t blueBits);
  TFastDIB* SetSize(int32_t width, int32_t height, int32_t bitCount) {
    return SetFormat(nullptr, width, height, bitCount, 0, 0, 0);
  }
  // Takes a header with 256 colour entries; run-length compression becomes
  // the plain or bit-field layout.
  void AssignHeader(const BITMAPINFO& info);

  // Copies w × h pixels from (sourceX, sourceY) to (x, y) of dc.
  void Draw(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceX, int32_t sourceY);
  // As Draw, but a 32-bit DIB is blended over what dc holds by its alpha.
  void DrawAlpha(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceX, int32_t sourceY);

  // Decode BI_RLE8 and BI_RLE4 data into the rows, from the bottom scan
  // line; nothing is written outside the bitmap.
  void DecodeRLE8(std::span<const uint8_t> data);
  void DecodeRLE4(std::span<const uint8_t> data);

  // A TDibBitmap over this DIB.
  TRef<TDibBitmap> CreateBitmap(bool ownsDib);

  int32_t Width() const { return Info.bmiHeader.biWidth; }
  int32_t Height() const { return Info.bmiHeader.biHeight; }
  int32_t BitCount() const { return Info.bmiHeader.biBitCount; }
  // Row i in memory order: for a bottom-up DIB row 0 is the bottom scan line.
  uint8_t* Row(int32_t i) const { return Rows[size_t(i)]; }
  uint8_t* Rows8(int32_t i) const { return Row(i); }
  uint16_t* Rows16(int32_t i) const { return reinterpret_cast<uint16_t*>(Row(i)); }
  TFColor* Rows24(int32_t i) const { return reinterpret_cast<TFColor*>(Row(i)); }
  TFColorA* Rows32(int32_t i) const { return reinterpret_cast<TFColorA*>(Row(i)); }
  RGBQUAD* Colors() { return Info.bmiColors; }

  std::function<void(TFastDIB*)> OnChange;
  HDC DC = 0;
  HGDIOBJ GdiObjects[3] = {};  // assigned by other code; deleted with the DIB
  HBITMAP Section = 0;
  int32_t Stride = 0;
  int32_t AbsHeight = 0;
  int32_t Gap = 0;
  uint8_t* Bits = nullptr;
  BITMAPINFO Info{};
  uint8_t BlueBits = 0, GreenBits = 0, RedBits = 0;
  uint8_t BlueShr = 0, GreenShr = 0, RedShr = 0;  // 8 − width (0 above 7)
  uint8_t GreenShl = 0, RedShl = 0;               // blue width; blue + green width
  bool UseDibSection = true;
  bool OwnsDC = false;
  bool OwnsMemory = false;
  bool OwnsSection = false;

 protected:
  void Dispose() override;

 private:
  void ReleaseMemory();
  template <bool Nibbles>
  void DecodeRle(std::span<const uint8_t> data);

  std::vector<uint8_t*> Rows;
  TZeroedMemory Memory;
};

class TDibBitmap : public TSysBitmap {
 public:
  static const TBitmapClassInfo Class;
  TBitmapClass GetBitmapClass() const override { return &Class; }

  // Row 0 is the top of the picture; the DIB must be bottom-up and keep its
  // layout while the bitmap lives.
  void Create(TFastDIB* dib, bool ownsDib, TPixelFormat* format);

  TFastDIB* Dib = nullptr;
  bool OwnsDib = false;

 protected:
  void Dispose() override;

 private:
  TRef<TFastDIB> DibReference;
};

// The format of a bit count: 8 "Y8", 15 "B5G5R5X1", 16 "B5G6R5", 24 "R8G8B8",
// 32 "A8R8G8B8"; others fail an assertion.
TPixelFormat* FormatForBitCount(int32_t bitCount);
// A TDibBitmap over a new DIB it owns. 16-bit DIBs get the 5-6-5 bit-field
// layout of their "B5G6R5" format.
TRef<TDibBitmap> NewDibBitmap(int32_t width, int32_t height, int32_t bitCount);

struct TChannelMasks {
  uint32_t Red = 0, Green = 0, Blue = 0;
};
TChannelMasks ChannelMasks(int32_t redBits, int32_t greenBits, int32_t blueBits);
void MaskBits(uint32_t redMask, uint32_t greenMask, uint32_t blueMask, int32_t& redBits, int32_t& greenBits,
              int32_t& blueBits);
// 5 or 6: the green width of the screen's 16-bit layout.
int32_t GreenBitsOfScreen();

// Unit start and end: chains the factory for TDibBitmap.
void InitFastDIB();
void DoneFastDIB();
