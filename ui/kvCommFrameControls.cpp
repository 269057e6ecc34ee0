/*
 * Implements two drawn controls on top of TFrameControl: a panel that fills itself with a tiled
 * picture or a colour and lays out one text element, and an image control that draws a bitmap
 * either shifted by an origin and offset or through a 2D mapping. The panel rebuilds its text
 * element from GetFont on each resize, which also reapplies its clip rectangle, and its fill and
 * enabled state feed into the fonts its children and its text see. The image control keeps
 * DrawParams, MappingValid and Transformed in step through SetPlacement and ComputeDrawOffset.
 * Paint, GetImageRect, MapToImage and ContainsPoint then only read these fields.
 */
#include "ui/kvCommFrameControls.h"

#include <cmath>

#include "ui/kvFrameControlStyles.h"

namespace {

// Keeps only red, green and blue, so no alpha reaches the font colours built from it.
TFColor ColourOf(TARGB c) { return MakeFColor(RedOf(c), GreenOf(c), BlueOf(c)); }

// Called when the panel's fill or enabled state changes what children inheriting its font should
// look like.
void NotifyChildrenFontChanged(TFrameControl* control) {
  for (int32_t i = 0; i < control->ChildCount; ++i) control->Child(i)->NotifyFontChanged();
}

template <class T>
T* Held(TRef<T> control) {
  // The parent control holds it; in a frame without one the caller does.
  if (!control->Parent) return control.Detach();
  // With a parent, the returned pointer is borrowed; the local reference is released on return and
  // the parent's keeps the control alive.
  return control.get();
}

}  // namespace

// ---- Panel ----

void TFramePanel::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  // Panels are hit-tested by default; pmmNone makes ContainsPoint report no hit at all.
  MouseMode = pmmNormal;
  TextAlignment = ptaCenter;
}

void TFramePanel::Dispose() {
  Picture.reset();
  TextElement.reset();
  TFrameControl::Dispose();
}

// Invalidates once for the area of the old picture and again once the new one is in place.
void TFramePanel::SetPicture(TImage* picture, bool adopt) {
  if (Picture) {
    Picture.reset();
    Invalidate();
  }
  Picture = adopt ? TRef<TImage>::Adopt(picture) : TRef<TImage>::Share(picture);
  Invalidate();
}

void TFramePanel::SetColour(TARGB colour) {
  // An unchanged colour also returns early.
  if (SameColor(colour, Colour, false) || Picture) return;
  // Only a change from a fully clear fill to a visible one reaches the children, because GetFont
  // adds a fill background only for non-zero alpha; any other change just repaints.
  bool wasClear = AlphaOf(Colour) == 0;
  if (!wasClear) Invalidate();
  Colour = colour;
  if (wasClear && AlphaOf(colour) != 0 && !OwnFont) {
    // Children draw their text against the new fill.
    NotifyChildrenFontChanged(this);
    Invalidate();
  }
}

void TFramePanel::SetClipChildren(bool value) {
  ClipChildren = value;
  if (!Frame) return;
  // The rectangle is set before clipping is switched on, so the frame never clips to a stale size;
  // switching off leaves the rectangle as it was.
  if (value) Frame->SetClipRect(TRect{0, 0, Width, Height});
  Frame->SetClipped(value);
}

// An own font is returned untouched, whatever the enabled state and fill. An inherited font is
// greyed with the styles' Shadow3D colour while disabled, and if transparent it takes the fill
// colour as its background when the fill is not fully clear.
void TFramePanel::GetFont(TFontParams& font) {
  if (OwnFont) {
    font = Font;
    return;
  }
  TFrameControl::GetFont(font);
  if (!IsEnabled())
    if (TControlStyles* styles = GetControlStyles()) font.TextColor = ColourOf(styles->Shadow3D);
  if (AlphaOf(Colour) != 0 && font.Transparent) font.BackColor = ColourOf(Colour);
}

void TFramePanel::MakeTextElement() {
  if (TextElement) {
    TextElement.reset();
    Invalidate();
  }
  // Without a frame or with empty text, the old element is already gone and nothing replaces it,
  // so the panel shows no text.
  if (!Frame || Text.empty()) return;
  TFontParams font;
  GetFont(font);
  // LerpFColor gets the fill alpha as its weight when blending a transparent font's background
  // toward the fill colour.
  if (font.Transparent) font.BackColor = LerpFColor(font.BackColor, ColourOf(Colour), AlphaOf(Colour));
  TextElement = Frame->CreateTextElement(Text, 1, int32_t(Text.size()), font, 0);
  LayoutText();
  Invalidate();
}

void TFramePanel::LayoutText() {
  if (!TextElement) return;
  TFontMetrics metrics;
  TextElement->GetFontMetrics(metrics);
  int32_t width = TextElement->GetTextWidth();
  // Vertical centring clamps at 0, so text taller than the panel starts at the top; e.g. Height 20
  // and metrics height 14 give TextY 3.
  TextY = std::max((Height - metrics.Height) / 2, 0);
  Baseline = TextY + metrics.Ascent;
  if (TextAlignment == ptaRight)
    TextX = Width - width;
  else if (TextAlignment == ptaLeft)
    TextX = 0;
  else
    TextX = (Width - width) / 2;
  // Text wider than the panel is left-aligned whatever TextAlignment says; e.g. Width 100 and text
  // width 40 give TextX 30 centred and 60 right-aligned.
  if (TextX < 0) TextX = 0;
}

void TFramePanel::EnabledChanged() {
  if (!OwnFont) NotifyChildrenFontChanged(this);
  // Only the colours and transparency are copied into the existing element, so a state change
  // repaints without rebuilding or re-laying out the text.
  if (TextElement) {
    TFontParams font;
    GetFont(font);
    TextElement->Font.TextColor = font.TextColor;
    TextElement->Font.BackColor = font.BackColor;
    TextElement->Font.Transparent = font.Transparent;
    Invalidate();
  }
  TFrameControl::EnabledChanged();
}

// Auto size is the text's own size; without text the current size is kept.
int32_t TFramePanel::GetAutoWidth() { return TextElement ? TextElement->GetTextWidth() : Width; }

int32_t TFramePanel::GetAutoHeight(int32_t) {
  if (!TextElement) return Height;
  TFontMetrics metrics;
  TextElement->GetFontMetrics(metrics);
  return metrics.Height;
}

void TFramePanel::Paint(TDrawSurfaceEx* surface) {
  TRect r{0, 0, Width, Height};
  // A picture takes precedence over the colour, and the text is drawn last, clipped to the panel
  // rectangle.
  if (Picture)
    surface->TileImage(r, Picture.get(), TPoint{0, 0});
  else if (AlphaOf(Colour) != 0)
    surface->FillRect(r, Colour);
  if (TextElement) surface->DrawTextElement(TextElement.get(), TPoint{TextX, TextY}, r);
}

void TFramePanel::GetPaintBounds(TRect& rect) {
  // Adds to rect rather than replacing it; the text's draw rect may reach past the panel, e.g.
  // when wider text was clamped to TextX 0.
  if (HasFill()) UnionRectWith(rect, TRect{0, 0, Width, Height});
  if (TextElement) {
    TRect text;
    TextElement->GetDrawRect(text, TPoint{TextX, TextY});
    UnionRectWith(rect, text);
  }
}

bool TFramePanel::ContainsPoint(int32_t x, int32_t y) {
  return MouseMode != pmmNone && TFrameControl::ContainsPoint(x, y);
}

void TFramePanel::MouseEvent(TFrameMouse* mouse) {
  // The extra reference keeps the panel alive through Click and the base handler, even if a click
  // handler releases it elsewhere.
  TRef<TFramePanel> keep = TRef<TFramePanel>::Share(this);
  // Only an uncaptured left press clicks here; the other modes leave everything to the base
  // handler.
  if (MouseMode == pmmClickOnPress && mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured) Click();
  TFrameControl::MouseEvent(mouse);
}

void TFramePanel::Resized() {
  TFrameControl::Resized();
  if (ClipChildren && Frame) Frame->SetClipRect(TRect{0, 0, Width, Height});
  // Rebuilds when text is set or an element still exists, so Text emptied since the last resize
  // removes the element here.
  if (!Text.empty() || TextElement) MakeTextElement();
}

TFramePanel* CreatePanel(TDrawFrame* host, UnicodeStringView name) {
  TRef<TFramePanel> panel = New<TFramePanel>(host);
  panel->SetName(name);
  return Held(std::move(panel));
}

// ---- Image ----

void TFrameImage::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  InitSurfaceDrawParams(DrawParams);
  // A new image control is never hit until HitAlpha is lowered.
  HitAlpha = 256;
}

void TFrameImage::Dispose() {
  DisabledCopy.reset();
  Bitmap.reset();
  ClearSurfaceDrawParams(DrawParams);
  TFrameControl::Dispose();
}

TFrameImage* CreateImageControl(TDrawFrame* host) { return Held(New<TFrameImage>(host)); }

void TFrameImage::SetBitmap(TImage* bitmap, bool own, int32_t sizeMode) {
  // A different bitmap drops the faded copy made from the old one. Passing the held bitmap again
  // with own set releases the caller's extra reference, so the control holds it only once.
  if (bitmap != Bitmap.get()) {
    DisabledCopy.reset();
    Bitmap = own ? TRef<TImage>::Adopt(bitmap) : TRef<TImage>::Share(bitmap);
  } else if (own && bitmap) {
    // The caller's reference is not needed twice.
    TRef<TImage>::Adopt(bitmap).reset();
  }
  // OwnsBitmap stays false for a null bitmap even when own is set.
  OwnsBitmap = own && bitmap;
  // ismFitControl resets placement and sizes the control to the bitmap (0 × 0 without one),
  // ismResetPlacement only resets, and ismKeep changes neither.
  if (sizeMode == ismFitControl || sizeMode == ismResetPlacement) ResetPlacement();
  if (sizeMode == ismFitControl) {
    if (Bitmap)
      SetSize(Bitmap->Info.Size.X, Bitmap->Info.Size.Y);
    else
      SetSize(0, 0);
  }
  Invalidate();
}

void TFrameImage::ResetPlacement() {
  // Unit axes with no origin or offset, so the picture's (0, 0) sits at the control's (0, 0).
  SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
}

void TFrameImage::SetPlacement(TFloatPoint origin, TFloatPoint offset, TFlatVector u, TFlatVector v) {
  Offset = offset;
  SetSurfaceDrawMatrix(DrawParams, TFloatPoint{float(u.X), float(u.Y)}, TFloatPoint{float(v.X), float(v.Y)});
  // With a non-zero Kind the origin lives in MapFrame instead of Origin. When InitFrame2D fails,
  // the image stays unusable until a placement with valid axes is set.
  if (DrawParams.Kind != 0) {
    MappingValid = InitFrame2D(MapFrame, origin, u, v);
  } else {
    Origin = origin;
    MappingValid = false;
  }
  ComputeDrawOffset();
  Invalidate();
}

void TFrameImage::ComputeDrawOffset() {
  if (DrawParams.Kind != 0) {
    if (MappingValid) {
      DrawParams.Offset = FramePoint2D(MapFrame, TFloatPoint{-Offset.X, -Offset.Y});
      Transformed = true;
    } else {
      DrawParams.Offset = TFloatPoint{0, 0};
      Transformed = false;
    }
    return;
  }
  // In the plain case the picture's top-left sits at Origin - Offset; e.g. origin (10, 5) and
  // offset (2, 5) draw at (8, 0), and only a non-zero result counts as transformed.
  DrawParams.Offset = TFloatPoint{Origin.X - Offset.X, Origin.Y - Offset.Y};
  Transformed = DrawParams.Offset.X != 0 || DrawParams.Offset.Y != 0;
}

void TFrameImage::SetBackgroundColor(TARGB colour) {
  if (SameColor(colour, BackgroundColour, false)) return;
  BackgroundColour = colour;
  Invalidate();
}

TRect TFrameImage::GetImageRect() {
  // Empty when there is no bitmap or the mapping is degenerate.
  if (!IsUsable()) return TRect{};
  int32_t w = Bitmap->Info.Size.X, h = Bitmap->Info.Size.Y;
  if (!Transformed) return TRect{0, 0, w, h};
  TRect r;
  GetSurfaceDrawBounds(DrawParams, r, w, h);
  return r;
}

void TFrameImage::GetPaintBounds(TRect& rect) {
  if (AlphaOf(BackgroundColour) != 0) UnionRectWith(rect, TRect{0, 0, Width, Height});
  if (DrawParams.Opacity > 0) UnionRectWith(rect, GetImageRect());
}

TImage* TFrameImage::MakeDisabledCopy() {
  // The faded copy is made once and cached until the bitmap changes. A bitmap without pixel data
  // or with no area yields null, and Paint then draws nothing.
  if (DisabledCopy || !Bitmap) return DisabledCopy.get();
  TBitmap* source = Bitmap->GetBitmap();
  if (!source || source->Width <= 0 || source->Height <= 0) return nullptr;
  TRef<TDirectBitmap> copy = New<TDirectBitmap>(source->Width, source->Height, PixelFormatA8R8G8B8);
  copy->CopyRect(TRect{0, 0, source->Width, source->Height}, source, TPoint{0, 0});
  // Straight alpha: halving it alone halves the coverage.
  for (int32_t y = 0; y < copy->Height; ++y) {
    TFColorA* row = copy->Rows32(y);
    // Truncating shift, e.g. alpha 255 becomes 127.
    for (int32_t x = 0; x < copy->Width; ++x) row[x].A >>= 1;
  }
  DisabledCopy = ImageFromBitmap(copy.get(), true, u"");
  return DisabledCopy.get();
}

void TFrameImage::Paint(TDrawSurfaceEx* surface) {
  if (AlphaOf(BackgroundColour) != 0) surface->FillRect(TRect{0, 0, Width, Height}, BackgroundColour);
  if (!IsUsable() || !(DrawParams.Opacity > 0)) return;
  // The faded copy is used only in idmFaded while the control is disabled.
  TImage* picture = DisabledMode == idmNormal || IsEnabled() ? Bitmap.get() : MakeDisabledCopy();
  if (!picture) return;
  TRect bounds = GetImageRect();
  // Only an unscaled, unshifted picture at full opacity takes the direct path; every other case
  // goes through DrawImageParams.
  if (DrawParams.Kind == 0 && !Transformed && DrawParams.Opacity >= 1)
    surface->DrawImageAt(picture, bounds, 0, 0);
  else
    surface->DrawImageParams(picture, bounds, DrawParams);
}

void TFrameImage::EnabledChanged() {
  TFrameControl::EnabledChanged();
  // Only the faded mode looks different when disabled, so idmNormal needs no repaint.
  if (DisabledMode != idmNormal) Invalidate();
}

TFloatPoint TFrameImage::MapToImage(int32_t x, int32_t y) {
  // Inverse of the plain shift; e.g. Origin.X 10, Offset.X 2 and x 15 give 7.
  if (DrawParams.Kind == 0) return TFloatPoint{float(x) - Origin.X + Offset.X, float(y) - Origin.Y + Offset.Y};
  // A degenerate mapping maps every point to (0, 0).
  if (!MappingValid) return TFloatPoint{0, 0};
  TFloatPoint p = FrameCoords2D(MapFrame, TFloatPoint{float(x), float(y)});
  return TFloatPoint{p.X + Offset.X, p.Y + Offset.Y};
}

int32_t TFrameImage::AlphaAt(int32_t x, int32_t y) {
  // Needs a held bitmap. Points outside it read as transparent, and pixels without alpha or not 4
  // bytes wide read as fully opaque.
  TBitmap* bitmap = Bitmap->GetBitmap();
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height) return 0;
  if (!bitmap->PixelFormat->HasAlpha || bitmap->GetBytesPerPixel() != 4) return 255;
  TFColorA pixel;
  bitmap->GetPixels32(std::span<TFColorA>(&pixel, 1), 0, x, y, 1);
  return pixel.A;
}

bool TFrameImage::ContainsPoint(int32_t x, int32_t y) {
  // Between 1 and 255, a point hits where the background alpha reaches HitAlpha inside the
  // rectangle, or where the picture's alpha times the opacity does.
  if (HitAlpha <= 0) return TFrameControl::ContainsPoint(x, y);
  if (HitAlpha >= 256) return false;
  if (TFrameControl::ContainsPoint(x, y) && int32_t(AlphaOf(BackgroundColour)) >= HitAlpha) return true;
  if (!Bitmap) return false;
  // A degenerate mapping shows nothing, so nothing of it is hit.
  if (DrawParams.Kind != 0 && !MappingValid) return false;
  int32_t ix = x, iy = y;
  // Mapped points are rounded to the nearest pixel; a plain placement with zero shift uses the
  // point as it is.
  if (Transformed || MappingValid) {
    TFloatPoint p = MapToImage(x, y);
    ix = int32_t(std::nearbyint(p.X));
    iy = int32_t(std::nearbyint(p.Y));
  }
  // E.g. pixel alpha 200 at opacity 0.5 gives 100, which hits when HitAlpha is 100 or less.
  return int32_t(std::nearbyint(AlphaAt(ix, iy) * DrawParams.Opacity)) >= HitAlpha;
}
