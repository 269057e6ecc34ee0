/*
 * Turns a decoded PNG's rows into the program's 24- and 32-bit pixels, either as a whole bitmap
 * (PngToBitmap) or row by row into a reduced level through a TLevelAverager (TPngLevelRows,
 * PngLevelFromRows). Colour samples go through the picture's gamma table, grey samples first
 * through a table that scales low bit depths, and palette indices through a precomputed colour
 * table. TPngRowColors builds these tables once per picture and picks the opaque shortcut the
 * averager can take. TPngLevelRows is fed rows by Add, in any number and order the averager
 * accepts, before Finish. PngRowsAsBitmap instead wraps the decoded rows without copying when they
 * already are the pixels.
 */
#include "imaging/SysPngUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/LevelAverager.h"

TPixelFormat* PngPixelFormat(const TPNGObject* png, bool want32) {
  // Palette pictures always get 32 bits, even when no entry is transparent, so PaletteColors can
  // always store alpha.
  if (want32 || png->ColorType == pctPalette || png->HasAlphaInRows()) return PixelFormatA8R8G8B8;
  return PixelFormatR8G8B8;
}

namespace {

// Grey sample -> byte for the picture's bit depth, through the gamma table
// as colour samples are: a grey picture looks like its colour twin.
std::array<uint8_t, 256> GreyTable(const TPNGObject* png) {
  std::array<uint8_t, 256> table{};
  // The number of sample values, capped at 256 for 16-bit depths. With depth 2, levels is 4 and
  // entries 0..3 map to gamma[0], gamma[85], gamma[170] and gamma[255]; entries above levels stay
  // 0.
  const int32_t levels = 1 << std::min<int32_t>(png->BitDepth, 8);
  for (int32_t i = 0; i < levels; ++i) table[size_t(i)] = png->GammaTable[size_t(i * 255 / (levels - 1))];
  return table;
}

void ConvertGrey(const TPNGObject* png, TSysBitmap* bitmap, bool is32) {
  const std::array<uint8_t, 256> table = GreyTable(png);
  for (int32_t y = 0; y < png->Height; ++y) {
    const uint8_t* s = png->Scanline(y);
    uint8_t* d = bitmap->Row(y);
    if (is32) {
      // The comma operator writes blue, green and red from one table lookup and then an opaque
      // alpha.
      for (int32_t x = 0; x < png->Width; ++x, d += 4) d[0] = d[1] = d[2] = table[s[x]], d[3] = 255;
    } else {
      for (int32_t x = 0; x < png->Width; ++x, d += 3) d[0] = d[1] = d[2] = table[s[x]];
    }
  }
}

void ConvertGreyAlpha(const TPNGObject* png, TSysBitmap* bitmap) {
  const std::array<uint8_t, 256>& gamma = png->GammaTable;
  for (int32_t y = 0; y < png->Height; ++y) {
    const uint8_t* s = png->Scanline(y);
    uint8_t* d = bitmap->Row(y);
    // Two bytes a pixel, grey then alpha. The grey byte goes straight through gamma without
    // GreyTable, and alpha is copied unchanged.
    for (int32_t x = 0; x < png->Width; ++x, s += 2, d += 4) d[0] = d[1] = d[2] = gamma[s[0]], d[3] = s[1];
  }
}

// Rows of B, G, R (and A) into 24- or 32-bit pixels.
void ConvertTrueColor(const TPNGObject* png, TSysBitmap* bitmap, bool is32) {
  const int32_t sourceBytes = png->SampleBytes();
  const int32_t destBytes = is32 ? 4 : 3;
  const std::array<uint8_t, 256>& gamma = png->GammaTable;
  for (int32_t y = 0; y < png->Height; ++y) {
    const uint8_t* s = png->Scanline(y);
    uint8_t* d = bitmap->Row(y);
    // When the layouts already match and there is no gamma (3-byte RGB into 24 bits, 4-byte RGBA
    // into 32 bits), the row is copied whole. A 3-byte source into a 32-bit bitmap takes the loop
    // and gets alpha 255.
    if (sourceBytes == destBytes && !png->HasGamma) {
      std::memcpy(d, s, size_t(png->Width) * size_t(destBytes));
      continue;
    }
    for (int32_t x = 0; x < png->Width; ++x, s += sourceBytes, d += destBytes) {
      d[0] = gamma[s[0]];
      d[1] = gamma[s[1]];
      d[2] = gamma[s[2]];
      if (is32) d[3] = sourceBytes == 4 ? s[3] : 255;
    }
  }
}

// The palette's colours as the bitmap holds them: gamma applied, a
// transparent entry all zero.
std::array<TFColorA, 256> PaletteColors(const TPNGObject* png) {
  const std::array<uint8_t, 256>& gamma = png->GammaTable;
  std::array<TFColorA, 256> colors;
  for (size_t i = 0; i < 256; ++i) {
    const TFColor c = png->Palette[i];
    const uint8_t a = png->PaletteAlpha[i];
    colors[i] = a == 0 ? TFColorA{} : TFColorA{gamma[c.B], gamma[c.G], gamma[c.R], a};
  }
  return colors;
}

void ConvertPalette(const TPNGObject* png, TSysBitmap* bitmap) {
  const std::array<TFColorA, 256> colors = PaletteColors(png);
  for (int32_t y = 0; y < png->Height; ++y) {
    const uint8_t* s = png->Scanline(y);
    TFColorA* d = bitmap->Rows32(y);
    for (int32_t x = 0; x < png->Width; ++x) d[x] = colors[s[x]];
  }
}

}  // namespace

bool PngToBitmap(const TPNGObject* png, TSysBitmap* bitmap) {
  // The bitmap's own format decides is32, so a 24-bit bitmap is accepted only when the picture's
  // natural format is 24-bit.
  if (!bitmap || bitmap->Width != png->Width || bitmap->Height != png->Height) return false;
  const bool is32 = bitmap->PixelFormat == PixelFormatA8R8G8B8;
  if (bitmap->PixelFormat != PngPixelFormat(png, is32)) return false;
  switch (png->ColorType) {
    case pctGrey:
      // A grey picture with a colour key is converted as grey plus alpha.
      if (png->HasColorKey())
        ConvertGreyAlpha(png, bitmap);
      else
        ConvertGrey(png, bitmap, is32);
      break;
    case pctGreyAlpha:
      ConvertGreyAlpha(png, bitmap);
      break;
    case pctRGB:
    case pctRGBAlpha:
      ConvertTrueColor(png, bitmap, is32);
      break;
    case pctPalette:
      ConvertPalette(png, bitmap);
      break;
    // Unknown colour types return before any row is written.
    default:
      return false;
  }
  return true;
}

TPngRowColors::TPngRowColors(const TPNGObject* png)
    : Png(png), Grey(GreyTable(png)), Colors(PaletteColors(png)), Bytes(png->SampleBytes()) {
  // Opaque is left empty unless one of these two cases holds, and then every row goes through
  // Convert.
  if (png->ColorType == pctGrey && !png->HasColorKey()) Opaque = TOpaqueRows::Grey;
  // Only 3-byte truecolour without gamma or key qualifies: its decoded bytes can be averaged as
  // they are.
  if (png->ColorType == pctRGB && Bytes == 3 && !png->HasGamma && !png->HasColorKey()) Opaque = TOpaqueRows::Bgr;
}

int32_t TPngRowColors::WholeWidth() const { return Png->Width; }

void TPngRowColors::GreyBytes(const uint8_t* s, uint8_t* out, int32_t first, int32_t count) const {
  s += first;
  for (int32_t x = 0; x < count; ++x) out[x] = Grey[s[x]];
}

void TPngRowColors::Convert(const uint8_t* s, TFColorA* out, int32_t first, int32_t width) const {
  const std::array<uint8_t, 256>& gamma = Png->GammaTable;
  // first counts pixels, so the row pointer skips first × Bytes bytes.
  s += size_t(first) * size_t(Bytes);
  switch (Png->ColorType) {
    case pctGrey:
      if (Png->HasColorKey())
        for (int32_t x = 0; x < width; ++x, s += 2) out[x] = TFColorA{gamma[s[0]], gamma[s[0]], gamma[s[0]], s[1]};
      else
        for (int32_t x = 0; x < width; ++x, ++s) out[x] = TFColorA{Grey[s[0]], Grey[s[0]], Grey[s[0]], 255};
      break;
    case pctGreyAlpha:
      for (int32_t x = 0; x < width; ++x, s += 2) out[x] = TFColorA{gamma[s[0]], gamma[s[0]], gamma[s[0]], s[1]};
      break;
    case pctPalette:
      for (int32_t x = 0; x < width; ++x, ++s) out[x] = Colors[s[0]];
      break;
    default:
      // Truecolour with or without an alpha byte; without one, alpha is 255.
      for (int32_t x = 0; x < width; ++x, s += Bytes)
        out[x] = TFColorA{gamma[s[0]], gamma[s[1]], gamma[s[2]], uint8_t(Bytes == 4 ? s[3] : 255)};
      break;
  }
}

namespace {

TLevelAverager PngAverager(const TPNGObject* png, int32_t level, const TPngRowColors& colors,
                           std::optional<TRect> part) {
  // Opaque rows reach the averager as raw bytes. Otherwise the bool tells it whether the converted
  // pixels carry alpha to be halved premultiplied.
  if (const TOpaqueRows* opaque = colors.OpaqueRows())
    return TLevelAverager(png->Width, png->Height, level, *opaque, TRowOrder::TopDown, part);
  return TLevelAverager(png->Width, png->Height, level, PngPixelFormat(png, false) == PixelFormatA8R8G8B8,
                        TRowOrder::TopDown, part);
}

}  // namespace

TPngLevelRows::TPngLevelRows(const TPNGObject* png, int32_t level, std::optional<TRect> part)
    : Colors(png), Averager(PngAverager(png, level, Colors, part)) {
  // Scratch rows cover only the source part's width, and only on the path that needs them: colours
  // when not opaque, grey bytes for opaque grey, none for BGR.
  const int32_t width = Averager.SourcePart().Width();
  const TOpaqueRows* opaque = Colors.OpaqueRows();
  if (!opaque) Row.resize(size_t(width));
  if (opaque && *opaque == TOpaqueRows::Grey) Grey.resize(size_t(width));
}

void TPngLevelRows::Add(int32_t y, const uint8_t* row) {
  const TRect& source = Averager.SourcePart();
  // Rows outside the part are ignored, so a caller may pass every row of the picture.
  if (y < source.Top || y >= source.Bottom) return;
  const TOpaqueRows* opaque = Colors.OpaqueRows();
  if (!opaque) {
    Colors.Convert(row, Row.data(), source.Left, source.Width());
    Averager.AddRow(y, Row.data());
  } else if (*opaque == TOpaqueRows::Grey) {
    Colors.GreyBytes(row, Grey.data(), source.Left, source.Width());
    Averager.AddOpaqueRow(y, Grey.data());
  } else {
    // BGR rows are handed over in place, offset to the part's left edge, with no copy.
    Averager.AddOpaqueRow(y, row + size_t(source.Left) * size_t(Colors.RowPixelBytes()));
  }
}

TRef<TSysBitmap> PngLevelFromRows(const TPNGObject* png, int32_t level) {
  TPngLevelRows rows(png, level);
  // Every row is fed, so the whole picture is decoded and kept while the level is made.
  for (int32_t y = 0; y < png->Height; ++y) rows.Add(y, png->Scanline(y));
  return rows.Finish();
}

TRef<TSysBitmap> PngRowsAsBitmap(TPNGObject* png) {
  const bool trueColor = png->ColorType == pctRGB || png->ColorType == pctRGBAlpha;
  // Only truecolour without gamma can be shown as decoded.
  if (!trueColor || png->HasGamma) return nullptr;
  TPixelFormat* format = PngPixelFormat(png, false);
  // The decoded pixel must be as wide as the format's pixel. RGB with a colour key has a 32-bit
  // natural format but 3-byte samples, so it returns null.
  if (png->SampleBytes() != format->BytesPerPixel) return nullptr;
  std::vector<uint8_t*> rows(static_cast<size_t>(png->Height));
  // The bitmap's rows point into the picture's scanlines; the picture is passed along so the
  // bitmap keeps it alive.
  for (int32_t y = 0; y < png->Height; ++y) rows[size_t(y)] = png->MutableScanline(y);
  return New<TRefBitmap>(TPoint{png->Width, png->Height}, format, std::move(rows), int32_t(png->GetRowBytes()), png,
                         true);
}
