// The GDI calls of the library: device contexts, bitmaps and DIB sections,
// pixel transfers between them. An abstract class that the platform layer
// implements; handles keep the system's meaning (0 is no handle), results
// the system's values.
#pragma once

#include <cstdint>

using HGDIOBJ = intptr_t;
using HBITMAP = HGDIOBJ;
using HDC = intptr_t;
// Window handles, shared with the window layer.
using HWND = uintptr_t;
using COLORREF = uint32_t;  // 0x00BBGGRR

constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr int32_t BITSPIXEL = 12;
constexpr int32_t LOGPIXELSX = 88;
constexpr int32_t LOGPIXELSY = 90;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Compression codes of bitmap headers.
enum : uint32_t {
  BI_RGB = 0,
  BI_RLE8 = 1,
  BI_RLE4 = 2,
  BI_BITFIELDS = 3,
  BI_JPEG = 4,
  BI_PNG = 5,
};

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negative: top-down rows
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  uint8_t rgbBlue = 0;
  uint8_t rgbGreen = 0;
  uint8_t rgbRed = 0;
  uint8_t rgbReserved = 0;
};

// A header with room for a full colour table. With BI_BITFIELDS the first
// three entries hold the red, green and blue masks.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];
};
#pragma pack(pop)

// A colour entry read and written as the little-endian mask word it holds
// in bit-field layouts.
inline uint32_t MaskOfEntry(const RGBQUAD& entry) {
  return uint32_t(entry.rgbBlue) | uint32_t(entry.rgbGreen) << 8 | uint32_t(entry.rgbRed) << 16 |
         uint32_t(entry.rgbReserved) << 24;
}
inline RGBQUAD EntryOfMask(uint32_t mask) {
  return RGBQUAD{uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)};
}

class TGdiAPI {
 public:
  virtual ~TGdiAPI() = default;

  // The screen's device context for window 0.
  virtual HDC GetDC(HWND window) = 0;
  virtual int32_t ReleaseDC(HWND window, HDC dc) = 0;
  virtual int32_t GetDeviceCaps(HDC dc, int32_t index) = 0;
  // A memory device context holding a 1 × 1 monochrome bitmap.
  virtual HDC CreateCompatibleDC(HDC dc) = 0;
  virtual bool DeleteDC(HDC dc) = 0;
  // A bitmap in the device's format.
  virtual HBITMAP CreateCompatibleBitmap(HDC dc, int32_t width, int32_t height) = 0;
  // A bitmap over pixel memory laid out as info describes; bits receives the
  // memory, which lives until the bitmap is deleted.
  virtual HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits) = 0;
  // The object selected before; 0 on failure.
  virtual HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) = 0;
  // False for an object still selected into a device context.
  virtual bool DeleteObject(HGDIOBJ object) = 0;
  virtual bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
                      int32_t sourceY, uint32_t rop) = 0;
  // The number of scan lines copied; 0 on failure.
  virtual int32_t StretchDIBits(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceX,
                                int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, const void* bits,
                                const BITMAPINFO* info, uint32_t usage, uint32_t rop) = 0;
  virtual COLORREF SetPixel(HDC dc, int32_t x, int32_t y, COLORREF color) = 0;
  virtual COLORREF GetPixel(HDC dc, int32_t x, int32_t y) = 0;
};

// The process-wide implementation, installed by the platform layer. Not
// owned: the platform keeps it alive.
extern TGdiAPI* GdiAPIClass;
// GdiAPIClass, checked.
TGdiAPI& GdiAPI();
