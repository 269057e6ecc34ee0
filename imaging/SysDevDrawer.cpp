/*
 * Draws into a 24-bit buffer (R8G8B8 or B8G8R8) that TSysDevDrawer keeps for its target rectangle,
 * recreated only when the target's origin or size changes. FillRect and DrawImage clip to the
 * buffer and blend byte by byte with weights in 1/256 steps. A scaled image is resized into a
 * bitmap kept in the TSysImageTag held by the draw params, and is resized again only when the
 * image, the size or the format changes.
 */
#include "imaging/SysDevDrawer.h"

#include <cmath>

#include "imaging/SysBilinearUtils.h"

namespace {

const char* const SysDevDrawerUnit = "SysDevDrawer";

bool IsBufferFormat(TPixelFormat* format) { return format == PixelFormatR8G8B8 || format == PixelFormatB8G8R8; }

// Round to nearest, ties to even; out-of-range values saturate.
int32_t RoundInt(double value) {
  double r = std::nearbyint(value);
  if (std::isnan(r)) return 0;
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return int32_t(r);
}

// The quotient truncates toward zero, so weight 256 reaches s exactly while 255 may fall one
// short. Example: b = 100, s = 200, weight 128 gives 150.
uint8_t Blend(uint8_t b, int32_t s, int32_t weight) { return uint8_t(b + (weight * (s - b)) / 256); }

// The channels of an ARGB colour in the memory order of the buffer format.
void ChannelsFor(TPixelFormat* format, TARGB color, int32_t c[3]) {
  // By these branches, R8G8B8 holds blue in its first byte and B8G8R8 holds red there.
  if (format == PixelFormatR8G8B8) {
    c[0] = BlueOf(color), c[1] = GreenOf(color), c[2] = RedOf(color);
  } else {
    c[0] = RedOf(color), c[1] = GreenOf(color), c[2] = BlueOf(color);
  }
}

bool Inside(const TRect& r, TSysBitmap* bitmap) {
  return r.Left >= 0 && r.Top >= 0 && r.Right <= bitmap->Width && r.Bottom <= bitmap->Height;
}

// Source pixels with alpha over the 24-bit buffer; o is the opacity in
// 1/256 steps.
void BlendAlphaRows(TSysBitmap* dest, const TRect& d, TSysBitmap* source, TPoint from, int32_t o) {
  TRect s{from.X, from.Y, from.X + d.Width(), from.Y + d.Height()};
  Assert(Inside(s, source), u"", SysDevDrawerUnit, 64);
  Assert(Inside(d, dest), u"", SysDevDrawerUnit, 66);
  for (int32_t i = 0; i < d.Height(); ++i) {
    uint8_t* out = dest->Row(d.Top + i) + size_t(d.Left) * 3;
    const uint8_t* in = source->Row(s.Top + i) + size_t(s.Left) * 4;
    for (int32_t x = 0; x < d.Width(); ++x, out += 3, in += 4) {
      int32_t a = in[3];
      // The source has 4 bytes per pixel, alpha fourth and colours in the buffer's order. o above
      // 255 means full opacity, so the pixel's own alpha is the weight. Example: a = 200, o = 128
      // gives k = 100.
      int32_t k = o > 255 ? a : (a * o) / 256;
      if (k == 0) continue;
      out[0] = Blend(out[0], in[0], k);
      out[1] = Blend(out[1], in[1], k);
      out[2] = Blend(out[2], in[2], k);
    }
  }
}

// Opaque source pixels blended by the opacity o (1..255).
void BlendOpaqueRows(TSysBitmap* dest, const TRect& d, TSysBitmap* source, TPoint from, int32_t o) {
  TRect s{from.X, from.Y, from.X + d.Width(), from.Y + d.Height()};
  Assert(Inside(s, source), u"", SysDevDrawerUnit, 103);
  Assert(Inside(d, dest), u"", SysDevDrawerUnit, 105);
  for (int32_t i = 0; i < d.Height(); ++i) {
    uint8_t* out = dest->Row(d.Top + i) + size_t(d.Left) * 3;
    const uint8_t* in = source->Row(s.Top + i) + size_t(s.Left) * 3;
    // Source and buffer share one byte layout, so the row is blended as d.Width() × 3 independent
    // bytes.
    for (int32_t x = 0; x < d.Width() * 3; ++x) out[x] = Blend(out[x], in[x], o);
  }
}

}  // namespace

void TSysDevDrawer::Dispose() {
  Buffer.reset();
  TDevDrawer::Dispose();
}

void TSysDevDrawer::SetTarget(void* target, const TRect& r) {
  // same compares against Origin and Size from before the base call, and the buffer is sized from
  // Size as that call leaves it. An empty size leaves no buffer, which FillRect and DrawImage
  // check first.
  bool same = Origin == TPoint{r.Left, r.Top} && Size == TPoint{r.Right - r.Left, r.Bottom - r.Top};
  TDevDrawer::SetTarget(target, r);
  if (same) return;
  Buffer.reset();
  if (Size.X < 1 || Size.Y < 1) return;
  Buffer = CreateBuffer(Size.X, Size.Y);
  Assert(Buffer && IsBufferFormat(Buffer->PixelFormat), u"Usupported Pixel Format", SysDevDrawerUnit, 137);
}

void TSysDevDrawer::FillRect(const TRect& r, TARGB color) {
  // Without a target there is nothing to paint into.
  if (!Buffer) return;
  uint8_t alpha = AlphaOf(color);
  if (alpha == 0) return;
  if (alpha == 255) {
    // Fully opaque fills are handed to FillSysBitmapRect with the unclipped rectangle.
    FillSysBitmapRect(Buffer.get(), r, color);
    return;
  }
  TRect area = IntersectRects(r, TRect{0, 0, Buffer->Width, Buffer->Height});
  if (area.IsEmpty()) return;
  int32_t c[3];
  ChannelsFor(Buffer->PixelFormat, color, c);
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    uint8_t* p = Buffer->Row(y) + size_t(area.Left) * 3;
    for (int32_t x = area.Left; x < area.Right; ++x, p += 3) {
      p[0] = Blend(p[0], c[0], alpha);
      p[1] = Blend(p[1], c[1], alpha);
      p[2] = Blend(p[2], c[2], alpha);
    }
  }
}

void TSysDevDrawer::DrawImage(TImage* image, const TRect& clip, TSurfaceDrawParams& params) {
  if (!Buffer || !image) return;
  int32_t x0 = RoundInt(params.Offset.X), y0 = RoundInt(params.Offset.Y);
  int32_t w = image->Info.Size.X, h = image->Info.Size.Y;
  if (params.Kind != 0) {
    // Only the diagonal counts: the picture is scaled, never turned or mirrored.
    w = RoundInt(double(w) * params.M11);
    h = RoundInt(double(h) * params.M22);
    if (w == 0 || h == 0) return;
    if (w < 0) x0 += w, w = -w;
    if (h < 0) y0 += h, h = -h;
  }
  // The right and bottom edges are added in 64 bits before narrowing, and from is the offset of
  // the clipped rectangle inside the picture.
  TRect d = TRect{x0, y0, int32_t(int64_t(x0) + w), int32_t(int64_t(y0) + h)};
  d = IntersectRects(d, clip);
  d = IntersectRects(d, DirtyRect);
  // Dirty rectangles may reach past the buffer; what lies outside is not drawn.
  d = IntersectRects(d, TRect{0, 0, Buffer->Width, Buffer->Height});
  if (d.IsEmpty()) return;
  TPoint from{d.Left - x0, d.Top - y0};

  TPixelFormat* bufferFormat = Buffer->PixelFormat;
  Assert(IsBufferFormat(bufferFormat), u"Usupported Pixel Format", SysDevDrawerUnit, 52);
  bool hasAlpha = image->Info.PixelFormat && image->Info.PixelFormat->HasAlpha;
  TPixelFormat* format = bufferFormat;
  // With alpha, the source keeps the buffer's channel order plus an alpha byte, as BlendAlphaRows
  // reads it.
  if (hasAlpha) format = bufferFormat == PixelFormatR8G8B8 ? PixelFormatA8R8G8B8 : PixelFormatA8B8G8R8;

  TSysBitmap* source;
  if (params.Kind == 0) {
    source = static_cast<TSysBitmap*>(image->Store->GetMipLevel(0, format, &TSysBitmap::Class));
  } else {
    auto* tag = dynamic_cast<TSysImageTag*>(params.Tag.get());
    // A missing tag, or one of another type, is replaced by a fresh tag stored in params.Tag, so
    // the next call with the same params finds it.
    if (!tag) {
      TRef<TSysImageTag> fresh = New<TSysImageTag>();
      tag = fresh.get();
      params.Tag = fresh;
    }
    if (tag->Image.get() != image || !tag->Bitmap || tag->Bitmap->Width != w || tag->Bitmap->Height != h ||
        tag->Bitmap->PixelFormat != format) {
      tag->Image = TRef<TImage>::Share(image);
      tag->Bitmap = NewSysBitmap(w, h, format);
      // A reduction starts from the smallest level still larger than the
      // result, so that the two-tap filter never skips source pixels.
      const int32_t level = MipLevelForSize(image->Info.Size, w, h);
      BilinearResize(tag->Bitmap.get(), image->Store->GetMipLevel(level, format, &TSysBitmap::Class));
    }
    source = tag->Bitmap.get();
  }

  // Opacity in 1/256 steps; nothing shows at 0 or below.
  int32_t o = RoundInt(double(params.Opacity) * 256);
  if (o <= 0) return;
  if (hasAlpha)
    BlendAlphaRows(Buffer.get(), d, source, from, o);
  else if (o > 255)
    Buffer->CopyRect(d, source, from, pmNone);
  else
    BlendOpaqueRows(Buffer.get(), d, source, from, o);
}

void TSysImageTag::Dispose() {
  Bitmap.reset();
  Image.reset();
  TRefObject::Dispose();
}
