/*
 * Implements a memory-only GDI. There is one fixed screen context, memory contexts that each begin
 * with a 1 × 1 monochrome stock bitmap, and bitmaps kept as surfaces that describe the layout of
 * their pixel memory. A bitmap belongs to at most one context at a time: SelectObject moves it
 * there, and DeleteObject refuses it for as long as it stays selected. Copies accept only SRCCOPY
 * and are clipped against both surfaces. They move raw rows when the two layouts match, and
 * otherwise convert each pixel through RGB. A single mutex guards the handle maps and the
 * selections.
 */
#include "platform/host/HostGdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/ZeroedMemory.h"

namespace {

// Zero bytes for a section; false when memory runs out.
bool AllocateZeroed(TZeroedMemory& memory, size_t size) {
  try {
    // A zero-sized request still asks for one byte, so Allocate is never called with zero.
    memory.Allocate(size ? size : 1);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A fixed handle below the start of the handle counter, so no created object can ever share it; it
// has no entry in Contexts, which means it has no selected bitmap.
constexpr HDC ScreenDC = 0x1000;
constexpr int32_t ScreenBitsPerPixel = 32;
constexpr int32_t ScreenDpi = 96;

struct TRgb {
  uint8_t R = 0, G = 0, B = 0;
};

// Pixel memory with its layout.
struct TSurface {
  int32_t Width = 0;
  int32_t Height = 0;
  bool BottomUp = true;
  int32_t BitCount = 0;
  int32_t Stride = 0;
  uint8_t* Bits = nullptr;
  uint32_t Masks[3] = {};  // red, green, blue (16 and 32 bits)
  RGBQUAD Palette[256] = {};
  int32_t PaletteSize = 0;

  // Bottom-up memory stores the last row first: with a height of 10, y = 0 is stored row 9.
  uint8_t* Row(int32_t y) const { return Bits + size_t(BottomUp ? Height - 1 - y : y) * size_t(Stride); }

  // Rows are padded to whole 32-bit words; 24 bits at width 5 make 120 bits, which round up to 4
  // words or 16 bytes.
  static int32_t StrideOf(int32_t bits, int32_t width) { return (bits * width + 31) / 32 * 4; }

  // Describes memory laid out as info says; false for layouts GDI does not
  // take.
  bool Describe(const BITMAPINFO& info) {
    const BITMAPINFOHEADER& h = info.bmiHeader;
    // INT32_MIN is refused because negating it to get a top-down height would overflow.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes != 1) return false;
    BitCount = h.biBitCount;
    if (BitCount != 1 && BitCount != 4 && BitCount != 8 && BitCount != 16 && BitCount != 24 && BitCount != 32)
      return false;
    bool fields = h.biCompression == BI_BITFIELDS;
    if (h.biCompression != BI_RGB && !(fields && (BitCount == 16 || BitCount == 32))) return false;
    Width = h.biWidth;
    Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    BottomUp = h.biHeight > 0;
    Stride = StrideOf(BitCount, Width);
    if (BitCount <= 8) {
      // biClrUsed is used only when it lies between 1 and the depth's full count; otherwise the
      // whole table is taken, which means 256 entries for 8 bits with biClrUsed set to 0.
      PaletteSize = h.biClrUsed > 0 && h.biClrUsed <= (1u << BitCount) ? int32_t(h.biClrUsed) : 1 << BitCount;
      std::copy_n(info.bmiColors, PaletteSize, Palette);
    } else if (fields) {
      for (int32_t i = 0; i < 3; ++i) Masks[i] = MaskOfEntry(info.bmiColors[i]);
    } else if (BitCount == 16) {
      // Without bitfields, 16 bits means 5-5-5 and 32 bits means 8-8-8 with the top byte unused.
      Masks[0] = 0x7C00, Masks[1] = 0x3E0, Masks[2] = 0x1F;
    } else if (BitCount == 32) {
      Masks[0] = 0xFF0000, Masks[1] = 0xFF00, Masks[2] = 0xFF;
    }
    return true;
  }

  static uint8_t FromMask(uint32_t value, uint32_t mask) {
    if (mask == 0) return 0;
    int32_t shift = __builtin_ctz(mask);
    int32_t width = __builtin_popcount(mask);
    uint32_t v = (value & mask) >> shift;
    // Masks 8 bits wide or wider keep only their top 8 bits.
    if (width >= 8) return uint8_t(v >> (width - 8));
    // Widen by repeating the bits, as the system does (5 bits: v << 3 | v >> 2).
    uint32_t out = 0;
    // Repeats v from the top of the byte down; for a 5-bit v of 31 this gives 0xF8 | 0x07 = 255,
    // and for 16 it gives 0x80 | 0x04 = 132.
    for (int32_t filled = 0; filled < 8; filled += width) out |= (v << 8 >> width) >> filled;
    return uint8_t(out);
  }
  static uint32_t ToMask(uint8_t channel, uint32_t mask) {
    if (mask == 0) return 0;
    int32_t shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    // Scales 0 to 255 onto 0 to max with rounding; for a 5-bit mask, 255 becomes 31 and 128
    // becomes 16.
    return ((uint32_t(channel) * max + 127) / 255) << shift;
  }

  uint32_t Index(int32_t x, const uint8_t* row) const {
    int32_t bit = x * BitCount;
    // Pixels narrower than a byte are packed from the high bit down; a 4-bit pixel at x = 3 is the
    // low nibble of byte 1.
    return (row[bit / 8] >> (8 - BitCount - bit % 8)) & ((1 << BitCount) - 1);
  }

  TRgb Read(int32_t x, int32_t y) const {
    const uint8_t* row = Row(y);
    switch (BitCount) {
      // 24-bit pixels are stored blue first.
      case 24: return TRgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
      case 32:
      case 16: {
        uint32_t v = BitCount == 32 ? uint32_t(row[4 * x]) | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 |
                                          uint32_t(row[4 * x + 3]) << 24
                                    : uint32_t(row[2 * x] | row[2 * x + 1] << 8);
        return TRgb{FromMask(v, Masks[0]), FromMask(v, Masks[1]), FromMask(v, Masks[2])};
      }
      default: {
        uint32_t i = Index(x, row);
        // An index past the end of the palette reads as black.
        RGBQUAD c = int32_t(i) < PaletteSize ? Palette[i] : RGBQUAD{};
        return TRgb{c.rgbRed, c.rgbGreen, c.rgbBlue};
      }
    }
  }

  void Write(int32_t x, int32_t y, TRgb c) {
    uint8_t* row = Row(y);
    switch (BitCount) {
      case 24:
        row[3 * x] = c.B, row[3 * x + 1] = c.G, row[3 * x + 2] = c.R;
        return;
      case 32:
      case 16: {
        uint32_t v = ToMask(c.R, Masks[0]) | ToMask(c.G, Masks[1]) | ToMask(c.B, Masks[2]);
        for (int32_t b = 0; b < BitCount / 8; ++b) row[BitCount / 8 * x + b] = uint8_t(v >> (8 * b));
        return;
      }
      default: {
        // The nearest colour of the palette.
        int32_t best = 0, bestDistance = INT32_MAX;
        for (int32_t i = 0; i < PaletteSize; ++i) {
          int32_t dr = Palette[i].rgbRed - c.R, dg = Palette[i].rgbGreen - c.G, db = Palette[i].rgbBlue - c.B;
          int32_t d = dr * dr + dg * dg + db * db;
          // The strict comparison keeps the first of equally near entries, and an empty palette
          // always yields index 0.
          if (d < bestDistance) best = i, bestDistance = d;
        }
        int32_t bit = x * BitCount;
        uint8_t mask = uint8_t(((1 << BitCount) - 1) << (8 - BitCount - bit % 8));
        // Only this pixel's bits in the byte are replaced; its neighbours sharing the byte keep
        // theirs.
        row[bit / 8] = uint8_t((row[bit / 8] & ~mask) | ((best << (8 - BitCount - bit % 8)) & mask));
        return;
      }
    }
  }

  bool SameLayout(const TSurface& other) const {
    // Palette surfaces never count as the same layout, even when their palettes are identical, so
    // copies between them always go through colours. That also guarantees whole-byte pixels
    // whenever raw copying is chosen.
    return BitCount == other.BitCount && (BitCount <= 8 ? false : std::equal(Masks, Masks + 3, other.Masks));
  }
};

struct TBitmapObject {
  // Pixel memory exists only once Describe has succeeded and Memory has been allocated; Bits
  // points into Memory.
  TSurface Surface;
  // Fresh zero pages for a picture-sized section (huge pages), so a new
  // section costs no fill pass before a decoder writes every byte of it.
  TZeroedMemory Memory;
  // The context that has this bitmap selected, or 0 when no context holds it.
  HDC SelectedIn = 0;
};

struct TDeviceContext {
  // Always names a bitmap in Bitmaps once the context is created; the stock bitmap is deleted
  // along with its context.
  HBITMAP Selected = 0;
  HBITMAP Stock = 0;  // the 1 × 1 monochrome bitmap a new context holds
};

// Clips a copy of w × h from (sx, sy) to (x, y) against both surfaces.
bool ClipCopy(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy, const TSurface& dest,
              int32_t sourceWidth, int32_t sourceHeight) {
  auto clipAxis = [](int32_t& d, int32_t& s, int32_t& n, int32_t dSize, int32_t sSize) {
    // A negative start trims that many pixels from both rectangles; a destination x of -3 with a
    // width of 10 becomes x 0, source x +3 and width 7.
    if (d < 0) s -= d, n += d, d = 0;
    if (s < 0) d -= s, n += s, s = 0;
    // The width is then cut to what fits in both surfaces, and false means nothing is left to
    // copy.
    n = std::min({n, dSize - d, sSize - s});
    return n > 0;
  };
  return clipAxis(x, sx, w, dest.Width, sourceWidth) && clipAxis(y, sy, h, dest.Height, sourceHeight);
}

void CopyPixels(TSurface& dest, int32_t x, int32_t y, int32_t w, int32_t h, const TSurface& source, int32_t sx,
                int32_t sy) {
  bool raw = dest.SameLayout(source);
  int32_t bytes = dest.BitCount / 8;
  for (int32_t i = 0; i < h; ++i) {
    if (raw) {
      // memmove rather than memcpy, because a context may copy from its own bitmap and the rows
      // can overlap.
      std::memmove(dest.Row(y + i) + size_t(x) * bytes, source.Row(sy + i) + size_t(sx) * bytes, size_t(w) * bytes);
    } else {
      for (int32_t j = 0; j < w; ++j) dest.Write(x + j, y + i, source.Read(sx + j, sy + i));
    }
  }
}

class THostGdi : public TGdiAPI {
 public:
  // Only the desktop, window 0, has a context here; any real window gets 0.
  HDC GetDC(HWND window) override { return window == 0 ? ScreenDC : 0; }
  int32_t ReleaseDC(HWND, HDC dc) override { return dc == ScreenDC ? 1 : 0; }

  int32_t GetDeviceCaps(HDC dc, int32_t index) override {
    // Text is laid out for a 96 DPI screen.
    if (index == LOGPIXELSX || index == LOGPIXELSY) return ScreenDpi;
    if (index != BITSPIXEL) return 0;
    if (dc == ScreenDC) return ScreenBitsPerPixel;
    std::lock_guard<std::mutex> guard(Lock);
    // For a memory context the depth is that of its selected bitmap, so a new context reports 1
    // bit.
    TBitmapObject* bitmap = SelectedLocked(dc);
    return bitmap ? bitmap->Surface.BitCount : 0;
  }

  HDC CreateCompatibleDC(HDC) override {
    std::lock_guard<std::mutex> guard(Lock);
    HDC dc = NextHandle();
    TDeviceContext& context = Contexts[dc];
    context.Stock = NewBitmapLocked(1, 1, 1);
    // The stock bitmap is marked as selected so that DeleteObject refuses it while the context
    // holds it.
    context.Selected = context.Stock;
    Bitmaps[context.Stock]->SelectedIn = dc;
    return dc;
  }

  bool DeleteDC(HDC dc) override {
    std::lock_guard<std::mutex> guard(Lock);
    auto found = Contexts.find(dc);
    if (found == Contexts.end()) return false;
    // A bitmap the caller selected is released, not freed, and can then be selected into another
    // context.
    if (TBitmapObject* bitmap = Find(found->second.Selected)) bitmap->SelectedIn = 0;
    Bitmaps.erase(found->second.Stock);
    Contexts.erase(found);
    return true;
  }

  HBITMAP CreateCompatibleBitmap(HDC dc, int32_t width, int32_t height) override {
    if (width <= 0 || height <= 0) return 0;
    std::lock_guard<std::mutex> guard(Lock);
    int32_t bits = ScreenBitsPerPixel;
    if (dc != ScreenDC) {
      TBitmapObject* selected = SelectedLocked(dc);
      if (!selected) return 0;
      // The depth copies the context's selected bitmap, so a context still holding its stock
      // bitmap yields a monochrome bitmap.
      bits = selected->Surface.BitCount;
    }
    return NewBitmapLocked(width, height, bits);
  }

  HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, uint32_t usage, void** bits) override {
    // The bits pointer is cleared first, so every failure leaves the caller with null.
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS) return 0;
    auto bitmap = std::make_unique<TBitmapObject>();
    if (!bitmap->Surface.Describe(*info)) return 0;
    // The memory is allocated before the lock is taken, so a large section does not hold up other
    // calls while it is set up.
    if (!AllocateZeroed(bitmap->Memory, size_t(bitmap->Surface.Stride) * size_t(bitmap->Surface.Height)))
      return 0;  // out of memory: the section is refused
    bitmap->Surface.Bits = bitmap->Memory.data();
    if (bits) *bits = bitmap->Surface.Bits;
    std::lock_guard<std::mutex> guard(Lock);
    HBITMAP handle = NextHandle();
    Bitmaps[handle] = std::move(bitmap);
    return handle;
  }

  HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) override {
    std::lock_guard<std::mutex> guard(Lock);
    auto context = Contexts.find(dc);
    TBitmapObject* bitmap = Find(object);
    if (context == Contexts.end() || !bitmap) return 0;
    // A bitmap selected in another context is refused; selecting it again into the same context is
    // allowed.
    if (bitmap->SelectedIn != 0 && bitmap->SelectedIn != dc) return 0;
    HBITMAP previous = context->second.Selected;
    // The previous bitmap is freed for other contexts, and its handle is returned so the caller
    // can select it back.
    if (TBitmapObject* old = Find(previous)) old->SelectedIn = 0;
    bitmap->SelectedIn = dc;
    context->second.Selected = object;
    return previous;
  }

  bool DeleteObject(HGDIOBJ object) override {
    std::lock_guard<std::mutex> guard(Lock);
    TBitmapObject* bitmap = Find(object);
    if (!bitmap || bitmap->SelectedIn != 0) return false;
    Bitmaps.erase(object);
    return true;
  }

  bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source, int32_t sourceX,
              int32_t sourceY, uint32_t rop) override {
    if (rop != SRCCOPY) return false;
    std::lock_guard<std::mutex> guard(Lock);
    TBitmapObject* to = SelectedLocked(dest);
    TBitmapObject* from = SelectedLocked(source);
    if (!to || !from) return false;
    // Returns true even when clipping leaves nothing to copy; a screen context as source or
    // destination fails, because it has no bitmap.
    if (ClipCopy(x, y, width, height, sourceX, sourceY, to->Surface, from->Surface.Width, from->Surface.Height))
      CopyPixels(to->Surface, x, y, width, height, from->Surface, sourceX, sourceY);
    return true;
  }

  int32_t StretchDIBits(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceX,
                        int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, const void* bits,
                        const BITMAPINFO* info, uint32_t usage, uint32_t rop) override {
    if (rop != SRCCOPY || !bits || !info || usage != DIB_RGB_COLORS) return 0;
    // Only copies at the same size are done; any real stretch fails with 0.
    if (width != sourceWidth || height != sourceHeight) return 0;  // 1:1 only
    TSurface source;
    if (!source.Describe(*info)) return 0;
    source.Bits = static_cast<uint8_t*>(const_cast<void*>(bits));
    // The source rectangle of a bottom-up picture is counted from its
    // lower-left corner.
    int32_t top = source.BottomUp ? source.Height - sourceY - sourceHeight : sourceY;
    std::lock_guard<std::mutex> guard(Lock);
    TBitmapObject* to = SelectedLocked(dest);
    if (!to) return 0;
    int32_t sx = sourceX;
    if (ClipCopy(x, y, width, height, sx, top, to->Surface, source.Width, source.Height))
      CopyPixels(to->Surface, x, y, width, height, source, sx, top);
    // The requested number of scan lines is returned, even when clipping copied fewer.
    return sourceHeight;
  }

  COLORREF SetPixel(HDC dc, int32_t x, int32_t y, COLORREF color) override {
    std::lock_guard<std::mutex> guard(Lock);
    TBitmapObject* bitmap = SelectedLocked(dc);
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->Surface.Width || y >= bitmap->Surface.Height) return CLR_INVALID;
    // A COLORREF holds red in its low byte, then green, then blue.
    bitmap->Surface.Write(x, y, TRgb{uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16)});
    // Returns the colour actually stored, which can differ from the request after nearest-palette
    // matching or mask rounding.
    return ColorAt(bitmap->Surface, x, y);
  }

  COLORREF GetPixel(HDC dc, int32_t x, int32_t y) override {
    std::lock_guard<std::mutex> guard(Lock);
    TBitmapObject* bitmap = SelectedLocked(dc);
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->Surface.Width || y >= bitmap->Surface.Height) return CLR_INVALID;
    return ColorAt(bitmap->Surface, x, y);
  }

  bool SelectedPixels(HDC dc, THostPixels& pixels) {
    std::lock_guard<std::mutex> guard(Lock);
    TBitmapObject* bitmap = SelectedLocked(dc);
    if (!bitmap) return false;
    const TSurface& s = bitmap->Surface;
    // Hands out the raw layout so pixels can be read or written directly, without going through
    // the per-pixel calls.
    pixels = THostPixels{s.Bits, s.Width, s.Height, s.Stride, s.BitCount, s.BottomUp};
    return true;
  }

 private:
  static COLORREF ColorAt(const TSurface& surface, int32_t x, int32_t y) {
    TRgb c = surface.Read(x, y);
    return COLORREF(c.R) | COLORREF(c.G) << 8 | COLORREF(c.B) << 16;
  }

  // Handles are multiples of 4 starting at 0x2004, so they never match the odd font handles.
  HGDIOBJ NextHandle() { return Next += 4; }

  TBitmapObject* Find(HGDIOBJ handle) {
    auto found = Bitmaps.find(handle);
    return found == Bitmaps.end() ? nullptr : found->second.get();
  }

  TBitmapObject* SelectedLocked(HDC dc) {
    auto context = Contexts.find(dc);
    return context == Contexts.end() ? nullptr : Find(context->second.Selected);
  }

  HBITMAP NewBitmapLocked(int32_t width, int32_t height, int32_t bits) {
    BITMAPINFO info{};
    // A 40-byte header with a positive height gives bottom-up memory, the same as a section
    // created from such a header.
    info.bmiHeader = BITMAPINFOHEADER{40, width, height, 1, uint16_t(bits), BI_RGB, 0, 0, 0, 0, 0};
    // One-bit bitmaps get black at index 0 and white at index 1.
    if (bits == 1) info.bmiColors[1] = RGBQUAD{255, 255, 255, 0};
    auto bitmap = std::make_unique<TBitmapObject>();
    bitmap->Surface.Describe(info);
    if (!AllocateZeroed(bitmap->Memory, size_t(bitmap->Surface.Stride) * size_t(height))) return 0;
    bitmap->Surface.Bits = bitmap->Memory.data();
    HBITMAP handle = NextHandle();
    Bitmaps[handle] = std::move(bitmap);
    return handle;
  }

  std::mutex Lock;
  HGDIOBJ Next = 0x2000;
  std::unordered_map<HGDIOBJ, std::unique_ptr<TBitmapObject>> Bitmaps;
  std::unordered_map<HDC, TDeviceContext> Contexts;
};

THostGdi* Instance = nullptr;

}  // namespace

void InitHostGdi() {
  // Must run before InitHostFonts, because the font API takes its screen context from this GDI.
  Instance = new THostGdi();
  GdiAPIClass = Instance;
}

bool HostGdiSelectedPixels(HDC dc, THostPixels& pixels) {
  // False before InitHostGdi or after DoneHostGdi, as well as for contexts with no bitmap
  // selected.
  return Instance && Instance->SelectedPixels(dc, pixels);
}

void DoneHostGdi() {
  // GdiAPIClass is cleared only if it still points at this instance, so a replacement installed by
  // other code is left in place.
  if (GdiAPIClass == Instance) GdiAPIClass = nullptr;
  delete Instance;
  Instance = nullptr;
}
