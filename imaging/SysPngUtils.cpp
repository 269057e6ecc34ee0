#include "imaging/SysPngUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

TPixelFormat* PngPixelFormat(const TPNGObject* png, bool want32) {
  if (want32 || png->ColorType == pctPalette || png->HasAlphaInRows()) return PixelFormatA8R8G8B8;
  return PixelFormatR8G8B8;
}

namespace {

// Grey sample -> byte for the picture's bit depth, through the gamma table
// as colour samples are: a grey picture looks like its colour twin.
std::array<uint8_t, 256> GreyTable(const TPNGObject* png) {
  std::array<uint8_t, 256> table{};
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
  if (!bitmap || bitmap->Width != png->Width || bitmap->Height != png->Height) return false;
  const bool is32 = bitmap->PixelFormat == PixelFormatA8R8G8B8;
  if (bitmap->PixelFormat != PngPixelFormat(png, is32)) return false;
  switch (png->ColorType) {
    case pctGrey:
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
    default:
      return false;
  }
  return true;
}

TRef<TSysBitmap> PngLevelFromRows(const TPNGObject* png, int32_t level) {
  TPixelFormat* format = PngPixelFormat(png, false);
  const bool is32 = format == PixelFormatA8R8G8B8;
  const int32_t step = 1 << level;
  const int32_t width = (png->Width + step - 1) >> level, height = (png->Height + step - 1) >> level;
  TRef<TSysBitmap> bitmap = NewSysBitmap(width, height, format);
  // Each pixel as PngToBitmap makes it, summed premultiplied.
  std::vector<uint64_t> sums(size_t(width) * 4);
  const std::array<uint8_t, 256> grey = GreyTable(png);
  const std::array<uint8_t, 256>& gamma = png->GammaTable;
  const std::array<TFColorA, 256> colors = PaletteColors(png);
  const int32_t bytes = png->SampleBytes();
  auto pixel = [&](const uint8_t* s) -> TFColorA {
    switch (png->ColorType) {
      case pctGrey:
        return png->HasColorKey() ? TFColorA{gamma[s[0]], gamma[s[0]], gamma[s[0]], s[1]}
                                  : TFColorA{grey[s[0]], grey[s[0]], grey[s[0]], 255};
      case pctGreyAlpha:
        return TFColorA{gamma[s[0]], gamma[s[0]], gamma[s[0]], s[1]};
      case pctPalette:
        return colors[s[0]];
      default:
        return TFColorA{gamma[s[0]], gamma[s[1]], gamma[s[2]], uint8_t(bytes == 4 ? s[3] : 255)};
    }
  };
  for (int32_t y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    const int32_t top = y * step, rows = std::min(step, png->Height - top);
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* s = png->Scanline(top + r);
      for (int32_t x = 0; x < png->Width; ++x, s += bytes) {
        const TFColorA c = pixel(s);
        uint64_t* sum = sums.data() + size_t(x >> level) * 4;
        sum[0] += uint64_t(c.B) * c.A;
        sum[1] += uint64_t(c.G) * c.A;
        sum[2] += uint64_t(c.R) * c.A;
        sum[3] += c.A;
      }
    }
    uint8_t* d = bitmap->Row(y);
    for (int32_t x = 0; x < width; ++x, d += is32 ? 4 : 3) {
      const uint64_t* sum = sums.data() + size_t(x) * 4;
      const uint64_t n = uint64_t(rows) * uint64_t(std::min(step, png->Width - x * step)), a = sum[3];
      for (int32_t c = 0; c < 3; ++c) d[c] = a == 0 ? 0 : uint8_t((sum[c] + a / 2) / a);
      if (is32) d[3] = uint8_t((a + n / 2) / n);
    }
  }
  return bitmap;
}

TRef<TSysBitmap> PngRowsAsBitmap(TPNGObject* png) {
  const bool trueColor = png->ColorType == pctRGB || png->ColorType == pctRGBAlpha;
  if (!trueColor || png->HasGamma) return nullptr;
  TPixelFormat* format = PngPixelFormat(png, false);
  if (png->SampleBytes() != format->BytesPerPixel) return nullptr;
  std::vector<uint8_t*> rows(static_cast<size_t>(png->Height));
  for (int32_t y = 0; y < png->Height; ++y) rows[size_t(y)] = png->MutableScanline(y);
  return New<TRefBitmap>(TPoint{png->Width, png->Height}, format, std::move(rows), int32_t(png->GetRowBytes()), png,
                         true);
}
