/*
 * Implements drawn forms. A TDevDrawSurface turns drawing calls in surface coordinates into drawer
 * calls. Each call is moved by Origin and cut to ClipRect within the drawer's size and to the
 * caller's clip; it is dropped when nothing is left. Repaint runs one frame with ClipRect open,
 * lets the form draw through OnPaint and refreshes the dirty area. The window surface turns
 * refreshes into invalidation plus an immediate window update. Its WM_PAINT handler presents the
 * software drawer's buffer, repainting once when nothing can be shown yet. Forms get surfaces
 * through the chained SurfaceFactoryHook.
 */
#include "platform/win/kvDrawForm.h"

#include "core/kvApplication.h"
#include "core/sxExceptions.h"
#include "imaging/kvBitmap.h"
#include "text/kvImageTextElement.h"

TSurfaceFactory SurfaceFactoryHook = nullptr;

namespace {
TSurfaceFactory PreviousFactory = nullptr;

// Shifts a rectangle by a point; for example, (0,0,10,10) by (5,2) gives (5,2,15,12).
TRect Moved(const TRect& r, TPoint by) { return {r.Left + by.X, r.Top + by.Y, r.Right + by.X, r.Bottom + by.Y}; }

// Shared edges count as inside.
bool Contains(const TRect& outer, const TRect& inner) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right && inner.Bottom <= outer.Bottom;
}

bool Meets(const TRect& a, const TRect& b) { return !IntersectRects(a, b).IsEmpty(); }
}  // namespace

// TDevDrawSurface

void TDevDrawSurface::Create(TDevDrawer* drawer) {
  TDrawSurfaceEx::Create();
  Drawer = TRef<TDevDrawer>::Share(drawer);
  InitSurfaceDrawParams(DrawParams);
}

void TDevDrawSurface::Dispose() {
  ClearSurfaceDrawParams(DrawParams);
  Drawer.reset();
  TDrawSurfaceEx::Dispose();
}

void TDevDrawSurface::SetTarget(void* target, const TRect& rect) {
  if (Drawer) Drawer->SetTarget(target, rect);
}

bool TDevDrawSurface::GetClipRect(TRect& rect) {
  // Without a drawer the bound is empty, so nothing is visible.
  TRect drawer = Drawer ? TRect{0, 0, Drawer->Size.X, Drawer->Size.Y} : TRect{};
  // ClipRect is emptied after each frame, so drawing calls made outside Repaint find nothing
  // visible and do nothing.
  rect = IntersectRects(ClipRect, drawer);
  return !rect.IsEmpty();
}

bool TDevDrawSurface::IsRectVisible(const TRect& r) {
  TRect visible;
  // r is in surface coordinates and the clip in drawer coordinates, hence the shift by Origin.
  return GetClipRect(visible) && Meets(visible, Moved(r, Origin));
}

void TDevDrawSurface::AddDirtyRect(const TRect& rect) {
  if (!Drawer) return;
  // A dirty rectangle wholly outside the drawer adds nothing.
  TRect cut = IntersectRects(rect, {0, 0, Drawer->Size.X, Drawer->Size.Y});
  if (!cut.IsEmpty()) Drawer->AddDirtyRect(cut);
}

void TDevDrawSurface::FillRect(const TRect& r, TARGB color, float opacity) {
  TRect visible;
  if (!GetClipRect(visible)) return;
  TRect area = IntersectRects(visible, Moved(r, Origin));
  if (area.IsEmpty()) return;
  // The opacity scales the colour's alpha.
  uint32_t alpha = static_cast<uint32_t>(((color >> 24) & 0xFF) * std::clamp(opacity, 0.0f, 1.0f) + 0.5f);
  Drawer->FillRect(area, (color & 0xFFFFFF) | (alpha << 24));
}

void TDevDrawSurface::DrawClipped(TImage* image, const TRect& clip, TSurfaceDrawParams& params) {
  TRect visible;
  if (!GetClipRect(visible)) return;
  TRect bounds;
  GetSurfaceDrawBounds(params, bounds, image->Info.Size.X, image->Info.Size.Y);
  // When the image's bounds lie inside the caller's clip, that clip cannot cut anything and is
  // skipped. Otherwise the area is also cut to the clip, moved to drawer coordinates.
  TRect area = Contains(clip, bounds) ? visible : IntersectRects(visible, Moved(clip, Origin));
  if (area.IsEmpty()) return;
  // The params are moved to drawer coordinates for the draw and moved back after, so the caller's
  // params end as they began.
  OffsetSurfaceDrawParams(params, static_cast<float>(Origin.X), static_cast<float>(Origin.Y));
  if (Meets(area, Moved(bounds, Origin))) Drawer->DrawImage(image, area, params);
  OffsetSurfaceDrawParams(params, static_cast<float>(-Origin.X), static_cast<float>(-Origin.Y));
}

void TDevDrawSurface::DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) {
  if (!image) return;
  // The surface's own DrawParams are reused, with their offset overwritten by the given position.
  DrawParams.Offset = {static_cast<float>(x), static_cast<float>(y)};
  DrawClipped(image, clip, DrawParams);
}

void TDevDrawSurface::DrawImageParams(TImage* image, const TRect& clip, TSurfaceDrawParams& params) {
  if (!image) return;
  DrawClipped(image, clip, params);
}

void TDevDrawSurface::DrawTextElement(TTextElement* element, TPoint position, const TRect& clip) {
  TRect visible;
  if (!GetClipRect(visible) || !element) return;
  auto* textElement = dynamic_cast<TImageTextElement*>(element);
  // Only image-backed text elements can be drawn; any other kind fails the assertion.
  Assert(textElement != nullptr, u"Wrong TextElement type: " + AsciiToUnicode(element->ClassName()), "kvDrawForm", 1);
  TPoint offset;
  TRef<TImage> part = textElement->GetPartImage(offset);
  if (!part) return;
  TRect partRect{position.X + offset.X, position.Y + offset.Y, position.X + offset.X + part->Info.Size.X,
                 position.Y + offset.Y + part->Info.Size.Y};
  // As in DrawClipped, the caller's clip applies only when the part reaches outside it.
  if (!Contains(clip, partRect)) {
    visible = IntersectRects(visible, Moved(clip, Origin));
    if (visible.IsEmpty()) return;
  }
  // A copy, so the part's offset leaves the surface's DrawParams untouched.
  TSurfaceDrawParams params = DrawParams;
  params.Offset = {static_cast<float>(Origin.X + partRect.Left), static_cast<float>(Origin.Y + partRect.Top)};
  if (Meets(visible, Moved(partRect, Origin))) Drawer->DrawImage(part.get(), visible, params);
}

void TDevDrawSurface::RefreshRect(const TRect& rect) {
  if (rect.IsEmpty() || !Drawer) return;
  // The base surface presents straight to the drawer's target; the window surface overrides this.
  TRef<TRefreshParams> params = New<TRefreshParams>(Drawer->Target, rect);
  Drawer->Present(params.get());
}

void TDevDrawSurface::Repaint(const TRect& rect) {
  if (!Drawer) return;
  // Each frame starts at origin 0,0 with the whole drawer open to drawing.
  Origin = {0, 0};
  ClipRect = {0, 0, Drawer->Size.X, Drawer->Size.Y};
  Drawer->BeginFrame();
  TRect dirty;
  try {
    if (!rect.IsEmpty()) AddDirtyRect(rect);
    if (OnPaint) OnPaint(this);
  } catch (...) {
    // The frame is ended and ClipRect closed on both paths; a frame that threw is not refreshed.
    Drawer->EndFrame(dirty);
    ClipRect = {};
    throw;
  }
  Drawer->EndFrame(dirty);
  ClipRect = {};
  // Refreshes the area EndFrame returned in dirty; an empty one refreshes nothing.
  RefreshRect(dirty);
}

// TWinDrawSurface

void TWinDrawSurface::Create(TDevDrawer* drawer) {
  TDevDrawSurface::Create(drawer);
  // One params object serves every WM_PAINT of this surface.
  RefreshParams = New<TWinRefreshParams>(nullptr, TRect{});
}

void TWinDrawSurface::Dispose() {
  RefreshParams.reset();
  TDevDrawSurface::Dispose();
}

void TWinDrawSurface::RefreshRect(const TRect& rect) {
  if (rect.IsEmpty() || !Drawer) return;
  // For example, (10,10,20,20) grows to (-22,-22,52,52), is cut to the drawer, giving (0,0,52,52)
  // on a large drawer, and is then moved by the drawer's Origin.
  TRect grown{rect.Left - RefreshMargin, rect.Top - RefreshMargin, rect.Right + RefreshMargin,
              rect.Bottom + RefreshMargin};
  grown = Moved(IntersectRects(grown, {0, 0, Drawer->Size.X, Drawer->Size.Y}), Drawer->Origin);
  HWND wnd = reinterpret_cast<HWND>(Drawer->Target);
  if (!wnd) return;
  // Invalidation without erasing, followed by an immediate update, lets the window's paint cycle
  // do the presenting.
  WindowSystem().InvalidateRect(wnd, &grown, false);
  WindowSystem().UpdateWindow(wnd);
}

void TWinDrawSurface::PaintHandler(TWinFormController*, HWND wnd, TWndMessage& message, bool& handled) {
  TPaintStruct paint;
  WindowSystem().BeginPaint(wnd, paint);
  TRect drawerRect = Drawer ? GetDrawerRect(Drawer.get()) : TRect{};
  // An empty paint rectangle stands for the whole drawer.
  TRect area = paint.Paint.IsEmpty() ? drawerRect : paint.Paint;
  RefreshParams->Rect = IntersectRects(drawerRect, area);
  if (!RefreshParams->Rect.IsEmpty()) {
    RefreshParams->Target = reinterpret_cast<void*>(wnd);
    RefreshParams->InPaint = true;
    bool presented = Drawer->Present(RefreshParams.get());
    RefreshParams->InPaint = false;
    // PaintDepth keeps a repaint started here from starting another if this handler is reached
    // again during it.
    if (!presented && PaintDepth == 0) {
      // Nothing finished to show: draw that part once, which presents it.
      ++PaintDepth;
      try {
        Repaint(RefreshParams->Rect);
      } catch (...) {
        --PaintDepth;
        throw;
      }
      --PaintDepth;
    }
  }
  WindowSystem().EndPaint(wnd, paint);
  message.Result = 0;
  handled = true;
}

// TWinDevDrawer

TRef<TSysBitmap> TWinDevDrawer::CreateBuffer(int32_t w, int32_t h) { return NewSysBitmap(w, h, PixelFormatR8G8B8); }

bool TWinDevDrawer::Present(TRefreshParams* params) {
  // Presents only to the window the drawer targets now, and only once a buffer exists.
  if (!params || params->Target != Target || !Buffer || !Target) return false;
  TPixelView view;
  view.Pixels = Buffer->Row(0);
  view.Width = Buffer->Width;
  view.Height = Buffer->Height;
  // The stride is the distance between the first two rows. A one-row buffer uses three bytes per
  // pixel, matching the R8G8B8 format CreateBuffer asks for.
  view.Stride = Buffer->Height > 1 ? static_cast<int32_t>(Buffer->Row(1) - Buffer->Row(0)) : Buffer->Width * 3;
  // Subtracting the drawer's Origin turns the window rectangle into the buffer area, which is
  // shown back at the rectangle's own position.
  TRect source = Moved(params->Rect, {-Origin.X, -Origin.Y});
  return WindowSystem().PresentPixels(reinterpret_cast<HWND>(Target), view, source, {params->Rect.Left, params->Rect.Top});
}

// TDrawForm

void TDrawForm::Create(bool accelerated) {
  TKvForm::Create();
  // Without an installed factory the form has no surface and paints nothing.
  if (SurfaceFactoryHook) SurfaceFactoryHook(this, accelerated);
}

void TDrawForm::Dispose() {
  SetDrawSurface(nullptr);
  TKvForm::Dispose();
  // The last form gone ends the program.
  if (GetFormCount() == 0 && Application) Application->Terminate();
}

void TDrawForm::Paint(const TRect&) {
  // The whole client size is repainted, whatever rectangle was asked for.
  if (Surface) Surface->Repaint({0, 0, GetWidth(), GetHeight()});
}

void TDrawForm::Changed(int32_t kind) {
  // Showing, resizing and state changes retarget the surface; it repaints only while the form is
  // visible.
  if (kind == fuVisible || kind == fuSize || kind == fuWindowState) UpdateSurfaceSize(Visible);
  if (kind == fuPosition) FormStateHook(kind);
  TKvForm::Changed(kind);
}

void TDrawForm::DoClose(int32_t& action) {
  // Closing hides the form, then asks for it to be freed.
  Hide();
  action = caFree;
}

void TDrawForm::UpdateSurfaceSize(bool invalidate) {
  if (!Surface) return;
  TRect client = GetClientRect();
  // The target is the window handle, with the client size placed at 0,0.
  Surface->SetTarget(reinterpret_cast<void*>(Controller->GetHandle()), {0, 0, client.Width(), client.Height()});
  if (invalidate && Surface->Drawer) Surface->Repaint({0, 0, Surface->Drawer->Size.X, Surface->Drawer->Size.Y});
}

bool TDrawForm::IsAccelerated() { return Surface && Surface->Drawer && Surface->Drawer->IsAccelerated(); }

void TDrawForm::SetAccelerated(bool accelerated) {
  // With no surface yet, or already the wanted kind, there is nothing to change.
  if (!Surface || (Surface->Drawer && Surface->Drawer->IsAccelerated() == accelerated)) return;
  SetDrawSurface(nullptr);
  if (SurfaceFactoryHook) SurfaceFactoryHook(this, accelerated);
  UpdateSurfaceSize(Visible);
}

void TDrawForm::SetDrawSurface(TRef<TDevDrawSurface> surface) {
  // The old surface loses its callback into this form, so it cannot call PaintSurface once
  // replaced.
  if (Surface) Surface->OnPaint = nullptr;
  Surface = std::move(surface);
  if (Surface) Surface->OnPaint = [this](TDevDrawSurface* s) { PaintSurface(s); };
}

bool MakeWindowSurface(TDrawForm* form, bool accelerated) {
  bool result = false;
  // The earlier factory makes the surface, and with it the drawer, first; this one then wraps that
  // drawer.
  if (!form->Surface && PreviousFactory) result = PreviousFactory(form, accelerated);
  auto* controller = dynamic_cast<TWinFormController*>(form->Controller.get());
  // Only forms with a Windows controller get a window surface, and a form that already has one is
  // left alone.
  if (!controller || dynamic_cast<TWinDrawSurface*>(form->Surface.get())) return result;
  TRef<TDevDrawer> drawer = form->Surface ? form->Surface->Drawer : nullptr;
  if (!drawer) drawer = New<TWinDevDrawer>();
  form->SetDrawSurface(nullptr);
  TRef<TWinDrawSurface> surface = New<TWinDrawSurface>(drawer.get());
  TWinDrawSurface* raw = surface.get();
  // Routes the controller's WM_PAINT to the new surface's PaintHandler.
  controller->PaintHandler = [raw](TWinFormController* c, HWND wnd, TWndMessage& message, bool& handled) {
    raw->PaintHandler(c, wnd, message, handled);
  };
  form->SetDrawSurface(surface);
  // Returns true even when the earlier factory returned false.
  return true;
}

void InitKvDrawForm() {
  // Chains in front of any factory installed earlier; DoneKvDrawForm puts that one back.
  PreviousFactory = SurfaceFactoryHook;
  SurfaceFactoryHook = &MakeWindowSurface;
}

void DoneKvDrawForm() {
  SurfaceFactoryHook = PreviousFactory;
  PreviousFactory = nullptr;
}
