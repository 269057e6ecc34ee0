/*
 * Renders and caches the pictures of styled control states. A stage generator keeps its views in
 * 64 singly linked buckets keyed by width plus height, so GetView returns the existing view of a
 * size or makes one through the virtual CreateView. Each view holds a counted reference to its
 * generator, unlinks itself when disposed, and renders its image once through the generator's
 * RenderView on the first GetImage. The box generator draws a filled, framed, optionally rounded
 * box, either pixel by pixel with the blend helpers or through one shared anti-aliasing painter
 * that DoneKvControlStylesUtils frees.
 */
#include "ui/kvControlStylesUtils.h"

#include <algorithm>
#include <cmath>

#include "core/sxExceptions.h"
#include "text/kvRasterizerTypes.h"
#include "text/kvRasterizerUtils.h"

namespace {

constexpr const char* KvControlStylesUtilsUnit = "kvControlStylesUtils";

// The painter of every rasterised state picture (not reentrant).
TRef<TRasterHelper>* SharedPainter = nullptr;

// Made on first use and kept until DoneKvControlStylesUtils; callers get a raw pointer while the
// TRef in SharedPainter keeps the painter alive.
TRasterHelper* Painter() {
  if (!SharedPainter) SharedPainter = new TRef<TRasterHelper>(New<TRasterHelper>());
  return SharedPainter->get();
}

}  // namespace

// ---- Generators and views ----

void TStageGenerator::Create(float scale) {
  TRefObject::Create();
  Scale = scale;
}

TRef<TStageView> TStageGenerator::GetView(int32_t w, int32_t h) {
  // The sum is taken in 64 bits so large sizes cannot overflow. C++ % keeps the dividend's sign,
  // so w = -70, h = 0 gives -6, which the next line moves to 58. Unlink must compute the same
  // bucket.
  int32_t bucket = int32_t((int64_t(w) + h) % BucketCount);
  if (bucket < 0) bucket += BucketCount;
  for (TStageView* view = Buckets[bucket]; view; view = view->Next)
    if (view->Width == w && view->Height == h) return TRef<TStageView>::Share(view);
  TRef<TStageView> view = CreateView(w, h);
  // The view counts a reference to its generator, while the bucket list holds only a raw pointer.
  // The generator therefore lives as long as any of its views, and each view removes itself from
  // the list in Dispose.
  view->Generator = TRef<TStageGenerator>::Share(this);
  view->Width = w;
  view->Height = h;
  view->Next = Buckets[bucket];
  Buckets[bucket] = view.get();
  return view;
}

TRef<TStageView> TStageGenerator::CreateView(int32_t w, int32_t h) {
  TRef<TStageView> view = New<TStageView>();
  view->Bounds = TRect{0, 0, w, h};
  return view;
}

void TStageGenerator::Unlink(TStageView* view) {
  // This is the same bucket rule as GetView, so a view's Width and Height must not change after it
  // is linked.
  int32_t bucket = int32_t((int64_t(view->Width) + view->Height) % BucketCount);
  if (bucket < 0) bucket += BucketCount;
  // Walking the links by address removes a head entry and an inner entry alike.
  for (TStageView** link = &Buckets[bucket]; *link; link = &(*link)->Next)
    if (*link == view) {
      *link = view->Next;
      return;
    }
  AssertFailure(u"No View in ImageGenerator", KvControlStylesUtilsUnit, 118);
}

void TStageView::Dispose() {
  // The view unlinks before dropping its generator reference, because that may be the last
  // reference to the generator that owns the bucket.
  Image.reset();
  if (Generator) {
    Generator->Unlink(this);
    Generator.reset();
  }
  TRefObject::Dispose();
}

TImage* TStageView::GetImage() {
  // Rendered is set first, so a null result is cached too and RenderView runs at most once per
  // view.
  if (!Rendered) {
    Rendered = true;
    Image = Generator->RenderView(Width, Height);
  }
  return Image.get();
}

bool TStageView::HitTest(int32_t x, int32_t y) {
  if (x < Bounds.Left || x >= Bounds.Right || y < Bounds.Top || y >= Bounds.Bottom) return false;
  // A Square view counts its whole bounds as opaque without rendering.
  if (Square) return true;
  TImage* image = GetImage();
  if (!image) return false;
  TBitmap* bitmap = image->GetBitmap();
  int32_t px = x - Bounds.Left, py = y - Bounds.Top;
  if (!bitmap || px >= bitmap->Width || py >= bitmap->Height) return false;
  // A bitmap without 4 bytes per pixel has no alpha, so any point inside it is a hit.
  if (bitmap->GetBytesPerPixel() != 4) return true;
  TFColorA pixel;
  bitmap->GetPixels32(std::span<TFColorA>(&pixel, 1), 0, px, py, 1);
  return pixel.A >= 128;
}

void TStageView::Draw(TDrawSurface* surface, const TRect& clip, int32_t x, int32_t y) {
  if (TImage* image = GetImage()) surface->DrawImageAt(image, clip, x - Bounds.Left, y - Bounds.Top);
}

// ---- Boxes ----

void TBoxGenerator::Create(float scale, TARGB fill, TARGB frameColor, float frameWidth, float radius) {
  TStageGenerator::Create(scale);
  Fill = fill;
  FrameColor = frameColor;
  FrameWidth = frameWidth;
  Radius = radius;
}

TRef<TStageView> TBoxGenerator::CreateView(int32_t w, int32_t h) {
  TRef<TStageView> view = TStageGenerator::CreateView(w, h);
  // Only a zero radius makes the view Square, which lets HitTest skip the picture.
  view->Square = Radius == 0;
  return view;
}

TRef<TImage> TBoxGenerator::RenderView(int32_t w, int32_t h) {
  // When fill and frame are both fully transparent, or the size is empty, there is nothing to
  // draw; the view then caches null.
  if (AlphaOf(Fill) == 0 && AlphaOf(FrameColor) == 0) return nullptr;
  if (w <= 0 || h <= 0) return nullptr;
  float scaledFrame = FrameWidth * Scale;
  // The pixel path needs no rounding and a frame within 0.01 of a whole pixel count. FrameWidth 1
  // at scale 2 gives 2.0 and takes this path; at scale 1.5 it gives 1.5 and goes to the painter.
  if (Radius < 0.00001f && scaledFrame - std::floor(scaledFrame) < 0.01f) {
    bool translucent = AlphaOf(Fill) < 255;
    TRef<TDirectBitmap> bitmap = CreateStageBitmap(w, h, translucent);
    // Premultiplied pixels take the premultiplied colour.
    FillDirectBitmapRect(bitmap.get(), TRect{0, 0, w, h}, translucent ? PremultiplyARGB(Fill) : Fill);
    int32_t t = int32_t(std::nearbyint(scaledFrame));
    // The frame is blended over the fill, with the same thickness on all four sides.
    if (t > 0) BlendFrameRect(bitmap.get(), TRect{0, 0, w, h}, t, t, FrameColor);
    return ImageFromBitmap(bitmap.get(), true, u"");
  }
  TRasterHelper* painter = Painter();
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(w, h, PixelFormatA8R8G8B8);
  painter->ResetTransform();
  painter->BeginPaint(bitmap.get());
  // Paths are inset by half the frame so a stroke centred on them stays inside the bitmap. For
  // example, w = 40 with a 3-pixel frame gives e = 1.5 and a path width of 37.
  float e = scaledFrame * 0.5f;
  float bw = float(w) - 2 * e, bh = float(h) - 2 * e;
  TPath path;
  if (Radius > 0) {
    // The radius is capped at half the height inside the frame, so the corners cannot overlap.
    // With h = 20, frame 2 and radius 15, r = 9; a negative cap becomes 0 below.
    float r = std::min(Radius * Scale, (float(h) - scaledFrame) / 2);
    PathAddRoundRect(path, e, e, bw, bh, std::max(r, 0.0f));
    painter->Color = Fill;
    if (AlphaOf(Fill) != 0) painter->FillPath(path, false);
    if (FrameWidth > 0) {
      painter->Color = FrameColor;
      painter->StrokePath(path, scaledFrame, true);
    }
  } else {
    PathAddRect(path, e, e, bw, bh);
    painter->Color = Fill;
    if (AlphaOf(Fill) != 0) painter->FillPath(path, false);
    if (FrameWidth > 0) {
      TPath frame;
      PathAddFrame(frame, e, e, bw, bh, e);
      painter->Color = FrameColor;
      painter->FillPath(frame, false);
    }
  }
  painter->EndPaint();
  return ImageFromBitmap(bitmap.get(), true, u"");
}

// ---- Blending ----

TRef<TDirectBitmap> CreateStageBitmap(int32_t w, int32_t h, bool withAlpha) {
  return New<TDirectBitmap>(w, h, withAlpha ? PixelFormatA8r8g8b8 : PixelFormatR8G8B8);
}

void BlendFillRect(TDirectBitmap* bitmap, const TRect& rect, TARGB color) {
  uint32_t a = AlphaOf(color);
  // A fully transparent colour changes nothing, and an opaque one simply overwrites the pixels.
  if (a == 0) return;
  bool premultiplied = bitmap->PixelFormat == PixelFormatA8r8g8b8;
  if (!premultiplied && bitmap->PixelFormat != PixelFormatR8G8B8) AssertFailure(u"Unsupported format", KvControlStylesUtilsUnit, 214);
  if (a == 255) {
    FillDirectBitmapRect(bitmap, rect, color);
    return;
  }
  // The translucent blend clips to the bitmap itself.
  TRect area = IntersectRects(rect, TRect{0, 0, bitmap->Width, bitmap->Height});
  if (area.IsEmpty()) return;
  TARGB c = PremultiplyARGB(color);
  // The blend is dest * (255 - a) / 256 plus the premultiplied channel. With a = 128, a
  // destination red of 200 and a premultiplied red of 128, this gives 127 * 200 / 256 + 128 = 99 +
  // 128 = 227.
  uint32_t k = 255 - a;
  uint32_t cr = RedOf(c), cg = GreenOf(c), cb = BlueOf(c);
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    if (premultiplied) {
      TFColorA* p = bitmap->Rows32(y) + area.Left;
      for (int32_t x = area.Left; x < area.Right; ++x, ++p) {
        // An empty pixel takes the premultiplied colour with the colour's own alpha instead of the
        // blend.
        if (p->A == 0) {
          *p = ARGBToFColorA(c);
          p->A = uint8_t(a);
          continue;
        }
        p->A = uint8_t((k * p->A) / 256 + a);
        p->R = uint8_t((k * p->R) / 256 + cr);
        p->G = uint8_t((k * p->G) / 256 + cg);
        p->B = uint8_t((k * p->B) / 256 + cb);
      }
    } else {
      TFColor* p = bitmap->Rows24(y) + area.Left;
      for (int32_t x = area.Left; x < area.Right; ++x, ++p) {
        p->R = uint8_t((k * p->R) / 256 + cr);
        p->G = uint8_t((k * p->G) / 256 + cg);
        p->B = uint8_t((k * p->B) / 256 + cb);
      }
    }
  }
}

void BlendFrameRect(TDirectBitmap* bitmap, const TRect& r, int32_t x, int32_t y, TARGB color) {
  // The top and bottom bands span the full width and the side bands fill only the rows between
  // them, so each corner is blended once.
  BlendFillRect(bitmap, TRect{r.Left, r.Top, r.Right, r.Top + y}, color);
  BlendFillRect(bitmap, TRect{r.Left, r.Top + y, r.Left + x, r.Bottom - y}, color);
  BlendFillRect(bitmap, TRect{r.Right - x, r.Top + y, r.Right, r.Bottom - y}, color);
  BlendFillRect(bitmap, TRect{r.Left, r.Bottom - y, r.Right, r.Bottom}, color);
}

void InitKvControlStylesUtils() {}

void DoneKvControlStylesUtils() {
  // The next Painter call after this makes a new painter.
  delete SharedPainter;
  SharedPainter = nullptr;
}
