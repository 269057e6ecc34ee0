/*
 * Implements the DIB wrapper and its bitmap view. SetFormat turns a size, bit count and channel
 * widths into the header, shift fields, stride and row table, then takes memory from a DIB section
 * with its own memory device context, from plain memory, or from the caller's buffer. Draw,
 * DrawAlpha and the RLE decoders work through that row table and device context. TDibBitmap
 * presents the same rows top-down to the bitmap library. DibFactory is put in front of the global
 * bitmap factory by InitFastDIB and taken out again by DoneFastDIB, which restores whatever
 * factory InitFastDIB found.
 */
#include "imaging/FastDIB.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

const char* const FastDIBUnit = "FastDIB";

// The factory that was in place when InitFastDIB ran. Requests DibFactory declines go to it; when
// it is null, those requests get null.
TBitmapFactory PreviousFactory = nullptr;

bool HasFormatForBitCount(int32_t bitCount) {
  return bitCount == 8 || bitCount == 15 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

// The right shift that brings an 8-bit channel down to width bits: width 5 gives 3, 6 gives 2, 8
// gives 0.
uint8_t ShiftOf(uint8_t width) { return width > 7 ? 0 : uint8_t(8 - width); }

// A DIB of the given size whose 16-bit layout matches the "B5G6R5" format
// paired with 16 bits.
void LayOut(TFastDIB* dib, int32_t width, int32_t height, int32_t bitCount) {
  // With all widths 0, SetFormat lays a 16-bit DIB out as 5-5-5, and CreateBitmap would then pick
  // the 15-bit format. Explicit 5-6-5 widths keep the DIB in step with "B5G6R5".
  if (bitCount == 16)
    dib->SetFormat(nullptr, width, height, 16, 5, 6, 5);
  else
    dib->SetSize(width, height, bitCount);
}

TRef<TBitmap> DibFactory(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls, TBitmap* source,
                         const TProgressEvent& progress) {
  // Only TDibBitmap requests whose format is the very object FormatForBitCount returns for its bit
  // count are taken. HasFormatForBitCount runs first so FormatForBitCount never reaches its
  // assertion here.
  if (cls == &TDibBitmap::Class && format && HasFormatForBitCount(format->BitsPerPixel) &&
      FormatForBitCount(format->BitsPerPixel) == format) {
    TRef<TFastDIB> dib = New<TFastDIB>();
    LayOut(dib.get(), width, height, format->BitsPerPixel);
    TRef<TDibBitmap> bitmap = dib->CreateBitmap(true);
    bitmap->OnProgress = progress;
    if (source) bitmap->CopyFrom(source);
    return bitmap;
  }
  return PreviousFactory ? PreviousFactory(width, height, format, cls, source, progress) : nullptr;
}

}  // namespace

// --- TFastDIB ---------------------------------------------------------------

void TFastDIB::Create() {
  TRefObject::Create();
  Info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  Info.bmiHeader.biPlanes = 1;
  UseDibSection = true;
}

void TFastDIB::Dispose() {
  ReleaseMemory();
  TRefObject::Dispose();
}

void TFastDIB::ReleaseMemory() {
  // GDI handles are deleted only while the GDI API class is present; otherwise they are just
  // forgotten. The Owns flags keep handles and memory supplied from outside from being freed.
  if (GdiAPIClass) {
    if (DC && OwnsDC) GdiAPI().DeleteDC(DC);
    if (Section && OwnsSection) GdiAPI().DeleteObject(Section);
    for (HGDIOBJ& object : GdiObjects) {
      if (object) GdiAPI().DeleteObject(object);
      object = 0;
    }
  }
  DC = 0;
  Section = 0;
  OwnsDC = OwnsSection = false;
  if (OwnsMemory) Memory.Free();
  OwnsMemory = false;
  Bits = nullptr;
}

TFastDIB* TFastDIB::SetFormat(void* bits, int32_t width, int32_t height, int32_t bitCount, int32_t redBits,
                              int32_t greenBits, int32_t blueBits) {
  // Bit count 0 takes the screen's depth. A 16-bit screen has its green width probed and a 32-bit
  // one gets 8-8-8, so both end up with bit fields.
  if (bitCount == 0) {
    HDC screen = GdiAPI().GetDC(0);
    bitCount = GdiAPI().GetDeviceCaps(screen, BITSPIXEL);
    GdiAPI().ReleaseDC(0, screen);
    if (bitCount == 16) redBits = 5, greenBits = GreenBitsOfScreen(), blueBits = 5;
    if (bitCount == 32) redBits = greenBits = blueBits = 8;
  }
  BITMAPINFOHEADER& h = Info.bmiHeader;
  // Any nonzero width selects BI_BITFIELDS. All zero selects BI_RGB, and the widths are filled
  // with the defaults so the shift fields below still match the pixels.
  if (redBits != 0 || greenBits != 0 || blueBits != 0) {
    h.biCompression = BI_BITFIELDS;
  } else {
    h.biCompression = BI_RGB;
    if (bitCount == 16) redBits = greenBits = blueBits = 5;
    if (bitCount == 32) redBits = greenBits = blueBits = 8;
  }
  if (bitCount == 16 || bitCount == 32) {
    TChannelMasks masks = ChannelMasks(redBits, greenBits, blueBits);
    Info.bmiColors[0] = EntryOfMask(masks.Red);
    Info.bmiColors[1] = EntryOfMask(masks.Green);
    Info.bmiColors[2] = EntryOfMask(masks.Blue);
  }
  // With no caller buffer and an unchanged layout, the existing memory is kept and OnChange does
  // not fire. Because widths are compared after the defaults are filled in, calling SetSize(w, h,
  // 16) twice does nothing the second time.
  if (!bits && width == h.biWidth && height == h.biHeight && bitCount == h.biBitCount && redBits == RedBits &&
      greenBits == GreenBits && blueBits == BlueBits)
    return this;

  h.biWidth = width;
  h.biHeight = height;
  h.biBitCount = uint16_t(bitCount);
  AbsHeight = height < 0 ? -height : height;
  RedBits = uint8_t(redBits), GreenBits = uint8_t(greenBits), BlueBits = uint8_t(blueBits);
  // Example for 5-6-5: BlueShr 3, GreenShr 2, RedShr 3, GreenShl 5, RedShl 11.
  BlueShr = ShiftOf(BlueBits), GreenShr = ShiftOf(GreenBits), RedShr = ShiftOf(RedBits);
  GreenShl = BlueBits;
  RedShl = uint8_t(BlueBits + GreenBits);
  // Rows are padded to whole 32-bit words. Width 3 at 24 bits is 72 bits, which rounds up to 3
  // words, so Stride is 12 bytes and Gap is 12 − 9 = 3.
  int64_t stride = (int64_t(bitCount) * width + 31) / 32 * 4;
  Stride = int32_t(stride);
  Gap = int32_t(stride - (int64_t(bitCount) * width + 7) / 8);
  h.biSizeImage = uint32_t(int64_t(AbsHeight) * stride);

  // A new layout never keeps the memory (or the device context showing it)
  // of the old one.
  ReleaseMemory();
  // A caller's buffer is not owned, so ReleaseMemory never frees it.
  if (bits) {
    Bits = static_cast<uint8_t*>(bits);
  } else if (UseDibSection) {
    void* memory = nullptr;
    // If CreateDIBSection fails, Bits stays null and Rows stays empty. There is no fallback to
    // plain memory.
    Section = GdiAPI().CreateDIBSection(0, &Info, DIB_RGB_COLORS, &memory);
    if (Section) {
      OwnsSection = true;
      Bits = static_cast<uint8_t*>(memory);
      // This memory DC holds the section; Draw and DrawAlpha blit from it.
      DC = GdiAPI().CreateCompatibleDC(0);
      OwnsDC = DC != 0;
      if (DC) GdiAPI().SelectObject(DC, Section);
    }
  } else {
    Memory.Allocate(h.biSizeImage);
    Bits = Memory.data();
    OwnsMemory = true;
  }

  // The row table is in memory order: row i starts at Bits + i × Stride. It is empty when there is
  // no memory.
  Rows.assign(Bits ? size_t(AbsHeight) : 0, nullptr);
  for (size_t i = 0; i < Rows.size(); ++i) Rows[i] = Bits + i * size_t(Stride);
  if (OnChange) OnChange(this);
  return this;
}

void TFastDIB::AssignHeader(const BITMAPINFO& info) {
  // The layout is compared with the one before, so the header's size
  // fields are put in by SetFormat.
  BITMAPINFOHEADER previous = Info.bmiHeader;
  Info = info;
  BITMAPINFOHEADER& h = Info.bmiHeader;
  // The masks are read from the first three colour entries before the compression is changed.
  uint32_t masks[3] = {MaskOfEntry(info.bmiColors[0]), MaskOfEntry(info.bmiColors[1]), MaskOfEntry(info.bmiColors[2])};
  if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4)
    h.biCompression = masks[0] || masks[1] || masks[2] ? BI_BITFIELDS : BI_RGB;
  int32_t red = 0, green = 0, blue = 0;
  int32_t bitCount = info.bmiHeader.biBitCount;
  // Widths are counted only for 16- and 32-bit bit-field headers. Everything else passes zeros,
  // which gives the plain layout.
  if ((bitCount == 16 || bitCount == 32) && h.biCompression == BI_BITFIELDS)
    MaskBits(masks[0], masks[1], masks[2], red, green, blue);
  int32_t width = h.biWidth, height = h.biHeight;
  h.biWidth = previous.biWidth;
  h.biHeight = previous.biHeight;
  h.biBitCount = previous.biBitCount;
  SetFormat(nullptr, width, height, bitCount, red, green, blue);
}

void TFastDIB::Draw(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceX, int32_t sourceY) {
  // A section is copied with BitBlt through its memory DC. Plain memory goes through StretchDIBits
  // at the same size. With neither, nothing is drawn.
  if (DC)
    GdiAPI().BitBlt(dc, x, y, w, h, DC, sourceX, sourceY, SRCCOPY);
  else if (Bits)
    GdiAPI().StretchDIBits(dc, x, y, w, h, sourceX, sourceY, w, h, Bits, &Info, DIB_RGB_COLORS, SRCCOPY);
}

void TFastDIB::DrawAlpha(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceX, int32_t sourceY) {
  if (BitCount() != 32) {
    Draw(dc, x, y, w, h, sourceX, sourceY);
    return;
  }
  if (!Bits) return;
  int32_t destX = x, destY = y, width = w, height = h;
  // Nothing is drawn when clipping leaves no area.
  if (!ClipCopyRects(destX, destY, width, height, sourceX, sourceY, TPoint{x + w, y + h},
                     TPoint{Width(), AbsHeight}))
    return;
  // The destination area is read into a 24-bit DIB section, blended there, and written back in one
  // BitBlt.
  TRef<TFastDIB> copy = New<TFastDIB>();
  copy->SetSize(width, height, 24);
  GdiAPI().BitBlt(copy->DC, 0, 0, width, height, dc, destX, destY, SRCCOPY);
  for (int32_t i = 0; i < height; ++i) {
    int32_t pictureRow = sourceY + i;
    // Both DIBs hold positive heights, so they are bottom-up, and picture row r sits in memory row
    // height − 1 − r.
    const TFColorA* source = Rows32(Height() > 0 ? AbsHeight - 1 - pictureRow : pictureRow) + sourceX;
    TFColor* dest = copy->Rows24(height - 1 - i);
    for (int32_t j = 0; j < width; ++j) {
      const TFColorA& s = source[j];
      TFColor& d = dest[j];
      if (s.A == 0) continue;
      if (s.A == 255) {
        d = TFColor{s.B, s.G, s.R};
        continue;
      }
      // Arithmetic shift: the blend rounds toward minus infinity.
      int32_t a = s.A;
      // Example: d = 200, s = 100, a = 128 gives 200 − 50 = 150. d = 0, s = 1, a = 1 gives (−1 >>
      // 8) = −1, so d becomes 1.
      d.B = uint8_t(d.B - (((int32_t(d.B) - s.B) * a) >> 8));
      d.G = uint8_t(d.G - (((int32_t(d.G) - s.G) * a) >> 8));
      d.R = uint8_t(d.R - (((int32_t(d.R) - s.R) * a) >> 8));
    }
  }
  GdiAPI().BitBlt(dc, destX, destY, width, height, copy->DC, 0, 0, SRCCOPY);
}

template <bool Nibbles>
void TFastDIB::DecodeRle(std::span<const uint8_t> data) {
  // Decoding runs only when the bit count matches and memory exists.
  if (BitCount() != (Nibbles ? 4 : 8) || !Bits) return;
  int32_t width = Width();
  int64_t x = 0, r = 0;
  size_t at = 0;
  // Pixels outside the bitmap are dropped. Row r is in memory order, so row 0 is the bottom scan
  // line of a bottom-up DIB. In 4-bit rows, even pixels go in the high nibble.
  auto put = [&](int64_t px, uint8_t value) {
    if (px < 0 || px >= width || r < 0 || r >= AbsHeight) return;
    uint8_t* row = Rows8(int32_t(r));
    if (!Nibbles) {
      row[px] = value;
    } else if (px % 2 == 0) {
      row[px / 2] = uint8_t((row[px / 2] & 0x0F) | (value << 4));
    } else {
      row[px / 2] = uint8_t((row[px / 2] & 0xF0) | (value & 0x0F));
    }
  };
  // Decoding stops after the last row or when fewer than two bytes remain.
  while (r < AbsHeight && data.size() - at >= 2) {
    uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      // An encoded run alternates the two nibbles in 4-bit mode: count 3 with value 0xAB gives A,
      // B, A.
      for (int32_t k = 0; k < count; ++k) put(x + k, Nibbles ? (k % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      x += count;
      continue;
    }
    // Escapes: 0 ends the line, 1 ends the bitmap, 2 is a delta, and larger values start an
    // absolute run.
    if (value == 0) {
      ++r;
      x = 0;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      // A truncated delta ends decoding. The delta moves x right and r up, and no bound check
      // happens until put.
      if (data.size() - at < 2) return;
      x += data[at];
      r += data[at + 1];
      at += 2;
    } else {
      // An absolute run of value pixels is padded to an even byte count. Five nibbles take 3 bytes
      // and 4 are stored. Pixels beyond truncated data are skipped, and decoding ends if the
      // padded run does not fit.
      size_t bytes = Nibbles ? (value + 1) / 2 : value;
      size_t stored = (bytes + 1) / 2 * 2;
      size_t available = std::min(bytes, data.size() - at);
      for (int32_t k = 0; k < value; ++k) {
        size_t index = Nibbles ? size_t(k / 2) : size_t(k);
        if (index >= available) break;
        uint8_t b = data[at + index];
        put(x + k, Nibbles ? (k % 2 == 0 ? b >> 4 : b & 0x0F) : b);
      }
      if (data.size() - at < stored) return;
      at += stored;
      x += value;
    }
  }
}

void TFastDIB::DecodeRLE8(std::span<const uint8_t> data) { DecodeRle<false>(data); }
void TFastDIB::DecodeRLE4(std::span<const uint8_t> data) { DecodeRle<true>(data); }

TRef<TDibBitmap> TFastDIB::CreateBitmap(bool ownsDib) {
  int32_t bits = BitCount();
  // A 16-bit DIB in the 5-5-5 layout is shown as such.
  if (bits == 16 && GreenBits == 5) bits = 15;
  return New<TDibBitmap>(this, ownsDib, FormatForBitCount(bits));
}

// --- TDibBitmap -------------------------------------------------------------

const TBitmapClassInfo TDibBitmap::Class{"TDibBitmap", &TSysBitmap::Class};

void TDibBitmap::Create(TFastDIB* dib, bool ownsDib, TPixelFormat* format) {
  TSysBitmap::Create(TPoint{0, 0}, format, {}, 0);
  Assert(dib && format && format->BitsPerPixel == dib->BitCount(), u"", FastDIBUnit, 512);
  int32_t height = dib->AbsHeight;
  // Picture row 0 is the DIB's last memory row, the top line of a bottom-up DIB. A DIB without
  // memory gives a bitmap of height 0.
  std::vector<uint8_t*> rows(dib->Bits ? size_t(height) : 0);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = dib->Row(height - 1 - int32_t(i));
  if (rows.size() >= 2) Assert(rows[0] == rows[1] + dib->Stride, u"invalid pitch", FastDIBUnit, 518);
  TPoint size{dib->Width(), int32_t(rows.size())};
  // The pitch is −Stride: each picture row lies one stride lower in memory than the row before it.
  SetRows(size, format, std::move(rows), -dib->Stride);
  Dib = dib;
  OwnsDib = ownsDib;
  // An owning bitmap holds a shared reference that keeps the DIB alive until Dispose. Otherwise
  // Dib is a plain pointer.
  if (ownsDib) DibReference = TRef<TFastDIB>::Share(dib);
}

void TDibBitmap::Dispose() {
  DibReference.reset();
  Dib = nullptr;
  TSysBitmap::Dispose();
}

// --- Helpers ----------------------------------------------------------------

TPixelFormat* FormatForBitCount(int32_t bitCount) {
  switch (bitCount) {
    case 8: return PixelFormatY8;
    case 15: return PixelFormatB5G5R5X1;
    case 16: return PixelFormatB5G6R5;
    case 24: return PixelFormatR8G8B8;
    case 32: return PixelFormatA8R8G8B8;
    // Any other count fails the assertion.
    default: AssertFailure(u"", FastDIBUnit, 566);
  }
}

TRef<TDibBitmap> NewDibBitmap(int32_t width, int32_t height, int32_t bitCount) {
  TRef<TFastDIB> dib = New<TFastDIB>();
  LayOut(dib.get(), width, height, bitCount);
  return dib->CreateBitmap(true);
}

// Blue takes the lowest bits, with green and red above it. 5-6-5 gives blue 0x1F, green 0x7E0, red
// 0xF800. 32 or more bits gives all ones, which avoids an oversized shift.
TChannelMasks ChannelMasks(int32_t redBits, int32_t greenBits, int32_t blueBits) {
  auto ones = [](int32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : uint32_t((uint64_t(1) << bits) - 1); };
  TChannelMasks masks;
  masks.Blue = ones(blueBits);
  masks.Green = ones(blueBits + greenBits) & ~masks.Blue;
  masks.Red = ones(blueBits + greenBits + redBits) & ~(masks.Blue | masks.Green);
  return masks;
}

// Widths are counted as set bits; where those bits sit is ignored.
void MaskBits(uint32_t redMask, uint32_t greenMask, uint32_t blueMask, int32_t& redBits, int32_t& greenBits,
              int32_t& blueBits) {
  redBits = std::popcount(redMask);
  greenBits = std::popcount(greenMask);
  blueBits = std::popcount(blueMask);
}

int32_t GreenBitsOfScreen() {
  TGdiAPI& gdi = GdiAPI();
  HDC screen = gdi.GetDC(0);
  HBITMAP bitmap = gdi.CreateCompatibleBitmap(screen, 1, 1);
  HDC dc = gdi.CreateCompatibleDC(screen);
  HGDIOBJ old = gdi.SelectObject(dc, bitmap);
  // Green 100 is written into a 1 × 1 screen-compatible bitmap and read back. A reading below 100
  // is taken as a 5-bit green channel.
  gdi.SetPixel(dc, 0, 0, 0x006400);
  COLORREF color = gdi.GetPixel(dc, 0, 0);
  if (old) gdi.SelectObject(dc, old);
  gdi.DeleteDC(dc);
  gdi.DeleteObject(bitmap);
  gdi.ReleaseDC(0, screen);
  return ((color >> 8) & 0xFF) < 100 ? 5 : 6;
}

void InitFastDIB() {
  // DoneFastDIB restores the factory saved here, so factories chained this way must be undone in
  // the reverse order of their setup.
  PreviousFactory = BitmapFactory;
  BitmapFactory = &DibFactory;
}

void DoneFastDIB() {
  BitmapFactory = PreviousFactory;
  PreviousFactory = nullptr;
}
