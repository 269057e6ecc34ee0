/*
 * Draws text into the pixels selected into a device context. The text is shaped with font linking
 * and reordering, and each glyph is drawn either as a scaled colour picture or as a FreeType
 * coverage bitmap in the text colour. Underline and strike-out lines follow. TCanvas holds the
 * pixels and a clip rectangle that every write checks, and DrawHostText sets that clip before
 * anything is drawn.
 */
#include "platform/host/HostTextDraw.h"

#include <algorithm>
#include <cmath>

#include "platform/host/HostGdi.h"
#include "platform/host/HostShaping.h"

namespace {

struct TCanvas {
  THostPixels Pixels;
  TRect Clip;

  // Blends colour into the pixel with coverage 0..255.
  void Blend(int32_t x, int32_t y, COLORREF color, uint32_t coverage) {
    if (coverage == 0 || x < Clip.Left || x >= Clip.Right || y < Clip.Top || y >= Clip.Bottom) return;
    uint8_t* p = Pixels.Row(y) + size_t(x) * size_t(Pixels.BitCount / 8);
    // COLORREF keeps red in its low byte while the pixels store blue first, so the target is
    // listed blue, green, red. The ±127 rounds the division to nearest: 0 towards 255 at coverage
    // 128 gives 32767 / 255 = 128.
    const int32_t target[3] = {int32_t((color >> 16) & 0xFF), int32_t((color >> 8) & 0xFF), int32_t(color & 0xFF)};
    for (int32_t c = 0; c < 3; ++c) p[c] = uint8_t(p[c] + ((target[c] - p[c]) * int32_t(coverage) + (target[c] >= p[c] ? 127 : -127)) / 255);
  }
  void Fill(TRect area, COLORREF color) {
    area = IntersectRects(area, Clip);
    for (int32_t y = area.Top; y < area.Bottom; ++y)
      for (int32_t x = area.Left; x < area.Right; ++x) Blend(x, y, color, 255);
  }
  // A premultiplied BGRA pixel over the pixel.
  void BlendColor(int32_t x, int32_t y, const uint32_t sum[4]) {
    if (sum[3] == 0 || x < Clip.Left || x >= Clip.Right || y < Clip.Top || y >= Clip.Bottom) return;
    uint8_t* p = Pixels.Row(y) + size_t(x) * size_t(Pixels.BitCount / 8);
    for (int32_t c = 0; c < 3; ++c)
      p[c] = uint8_t(std::min<uint32_t>(255, sum[c] + (p[c] * (255 - sum[3]) + 127) / 255));
  }
  // A colour glyph's picture at the pen, each pixel the average of the
  // picture pixels it covers.
  void DrawColorGlyph(const TColorGlyphPicture& picture, double penX, int32_t baseline) {
    const double left = penX + picture.Left, top = baseline + picture.Top;
    // For example, Scale 0.5 gives step 2, so each pixel averages a 2 by 2 square of picture
    // pixels.
    const double step = 1.0 / picture.Scale;  // picture pixels per pixel
    const int32_t x0 = int32_t(std::floor(left)), y0 = int32_t(std::floor(top));
    const int32_t x1 = int32_t(std::ceil(left + picture.Width * picture.Scale));
    const int32_t y1 = int32_t(std::ceil(top + picture.Height * picture.Scale));
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t sy0 = std::max(0, int32_t(std::floor((y - top) * step)));
      // At least one source row is taken, so an enlarged picture still samples. Rows are capped at
      // the picture's height; pixels past its edge get n = 0 and are skipped.
      const int32_t sy1 = std::min(picture.Height, std::max(sy0 + 1, int32_t(std::ceil((y + 1 - top) * step))));
      for (int32_t x = x0; x < x1; ++x) {
        const int32_t sx0 = std::max(0, int32_t(std::floor((x - left) * step)));
        const int32_t sx1 = std::min(picture.Width, std::max(sx0 + 1, int32_t(std::ceil((x + 1 - left) * step))));
        uint32_t sum[4] = {0, 0, 0, 0}, n = 0;
        for (int32_t sy = sy0; sy < sy1; ++sy)
          for (int32_t sx = sx0; sx < sx1; ++sx, ++n) {
            const uint32_t v = picture.Pixels[size_t(sy) * size_t(picture.Width) + size_t(sx)];
            for (int32_t c = 0; c < 4; ++c) sum[c] += (v >> (8 * c)) & 0xFF;
          }
        if (n == 0) continue;
        for (uint32_t& v : sum) v = (v + n / 2) / n;
        BlendColor(x, y, sum);
      }
    }
  }
};

}  // namespace

bool DrawHostText(HDC dc, THostFont& font, const THostTextState& state, int32_t x, int32_t y, uint32_t options,
                  const TRect* rect, const char16_t* text, int32_t count, const int32_t* dx) {
  TCanvas canvas;
  if (!HostGdiSelectedPixels(dc, canvas.Pixels)) return true;
  // The blends write three bytes per pixel, spaced BitCount / 8 apart, so only 24-bit and 32-bit
  // bitmaps are drawn.
  if (canvas.Pixels.BitCount != 24 && canvas.Pixels.BitCount != 32) return false;
  canvas.Clip = TRect{0, 0, canvas.Pixels.Width, canvas.Pixels.Height};
  if ((options & ETO_CLIPPED) && rect) canvas.Clip = IntersectRects(canvas.Clip, *rect);
  if ((options & ETO_OPAQUE) && rect) canvas.Fill(*rect, state.BkColor);
  if (count <= 0 || !text) return true;

  THostShaped shaped;
  ShapeText(font, text, count, true, shaped, true);
  // dx holds one entry per UTF-16 unit, so it is used only when glyphs match characters one to
  // one. Ligatures or split clusters fall back to the shaped advances.
  bool useDx = dx && shaped.Glyphs.size() == size_t(count);
  int32_t width = 0;
  for (size_t g = 0; g < shaped.Glyphs.size(); ++g) width += useDx ? dx[g] : shaped.Glyphs[g].Advance;
  const TEXTMETRICW& tm = font.Metrics;
  if (state.BkMode == OPAQUE && !(options & ETO_OPAQUE)) canvas.Fill(TRect{x, y, x + width, y + tm.tmHeight}, state.BkColor);

  // y is the top of the character cell, so the baseline lies one ascent below it.
  int32_t baseline = y + tm.tmAscent;
  int32_t pen = x;
  for (size_t g = 0; g < shaped.Glyphs.size(); ++g) {
    const THostGlyph& glyph = shaped.Glyphs[g];
    THostFont& glyphFont = glyph.Font ? *glyph.Font : font;
    // The face's glyph slot is shared, so the lock is held from loading the glyph until its bitmap
    // has been read.
    std::lock_guard<std::mutex> guard(glyphFont.Face->Lock);
    TColorGlyphPicture picture;
    // 26.6 offsets are rounded to whole pixels, so 96 / 64 = 1.5 becomes 2. OffsetY points up, so
    // it is subtracted from the baseline.
    const int32_t offsetX = int32_t(std::lround(glyph.OffsetX / 64.0));
    const int32_t offsetY = int32_t(std::lround(glyph.OffsetY / 64.0));
    if (glyphFont.LoadColorGlyphLocked(glyph.Glyph, picture)) {
      canvas.DrawColorGlyph(picture, pen + offsetX, baseline - offsetY);
    } else if (glyphFont.LoadOutlineLocked(glyph.Glyph, FT_LOAD_TARGET_LIGHT) &&
               FT_Render_Glyph(glyphFont.Face->Face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_GlyphSlot slot = glyphFont.Face->Face->glyph;
      const FT_Bitmap& bitmap = slot->bitmap;
      int32_t left = pen + slot->bitmap_left + offsetX;
      int32_t top = baseline - slot->bitmap_top - offsetY;
      for (uint32_t row = 0; row < bitmap.rows; ++row) {
        const uint8_t* source = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
        for (uint32_t column = 0; column < bitmap.width; ++column)
          canvas.Blend(left + int32_t(column), top + int32_t(row), state.TextColor, source[column]);
      }
    }
    pen += useDx ? dx[g] : glyph.Advance;
  }
  const OUTLINETEXTMETRICW& otm = font.OutlineMetrics;
  if (font.Log.lfUnderline) {
    int32_t size = std::max(1, otm.otmsUnderscoreSize);
    // Positions count upward from the baseline; the lines span the summed width, dx included when
    // used.
    int32_t top = baseline - otm.otmsUnderscorePosition;
    canvas.Fill(TRect{x, top, x + width, top + size}, state.TextColor);
  }
  if (font.Log.lfStrikeOut) {
    int32_t size = std::max(1, int32_t(otm.otmsStrikeoutSize));
    int32_t top = baseline - otm.otmsStrikeoutPosition;
    canvas.Fill(TRect{x, top, x + width, top + size}, state.TextColor);
  }
  return true;
}
