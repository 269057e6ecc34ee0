/*
 * Paints drawn forms through a 3D screen. Create3DFormSurface, installed by InitKvDev3DDrawer,
 * gives an accelerated form a surface over a TDev3DDrawer. Each frame runs BeginFrame, then
 * FillRect and DrawImage calls, then EndFrame and Present. Clip holds the current clip, and the
 * screen's view is reset only when the clip changes, with EmptyDrawerClip as the clip of no area.
 */
#include "render3d/kvDev3DDrawer.h"

#include <cmath>
#include <cstdint>

#include "render3d/kvDev3DImageUtils.h"

namespace {
const char* const KvDev3DDrawerUnit = "kvDev3DDrawer";

// The factory installed before this unit's, called after it and put back by DoneKvDev3DDrawer.
TSurfaceFactory PreviousFactory = nullptr;

// Empty rectangles count as the same whatever their coordinates.
bool SameClip(const TRect& a, const TRect& b) { return a == b || (a.IsEmpty() && b.IsEmpty()); }

bool Inside(const TRect& inner, const TRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}
}  // namespace

// The bounds are inverted, so no non-empty rectangle is Inside it and the next FillRect resets the
// clip.
TRect EmptyDrawerClip() { return TRect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}; }

void TDrawDevice2::Create(TKvForm* form, THandle windowHandle) {
  TDrawDevice::Create(windowHandle);
  Form = form;
}

void TDev3DDrawer::Create(TDrawDevice2* device) {
  TDevDrawer::Create();
  Assert(device != nullptr, u"", KvDev3DDrawerUnit, 1);
  Device = TRef<TDrawDevice2>::Share(device);
  Clip = EmptyDrawerClip();
  Screen = New<T3DScreen>();
  Screen->AssignDevice(device);
}

void TDev3DDrawer::Dispose() {
  TextureManager.reset();
  Screen.reset();
  Device.reset();
  TDevDrawer::Dispose();
}

void TDev3DDrawer::SetTarget(void* target, const TRect& r) {
  TDevDrawer::SetTarget(target, r);
  Device->WindowHandle = THandle(reinterpret_cast<intptr_t>(target));
  TPoint origin{r.Left, r.Top};
  // Without a form, the origin stays the top-left of r itself.
  if (Device->Form) origin = Device->Form->ClientToScreen(origin);
  Device->SetBounds(r, origin, 0);
}

void TDev3DDrawer::BeginFrame() {
  Screen->BeginScene();
  Clip = EmptyDrawerClip();
  ResetClip();
  FlipMode = Screen->Renderer ? uint8_t(Screen->Renderer->UsesFlipSwap()) : 0;
  // A present that discards the back buffer shows a whole frame: all of it
  // is drawn.
  if (FlipMode) AddDirtyRect(TRect{0, 0, Size.X, Size.Y});
}

void TDev3DDrawer::ResetClip() { SetClip(TRect{0, 0, Size.X, Size.Y}); }

void TDev3DDrawer::SetClip(const TRect& rect) {
  if (SameClip(rect, Clip)) return;
  TRect area = IntersectRects(rect, TRect{0, 0, Size.X, Size.Y});
  // An area outside the target only marks the clip empty, and the screen keeps its previous view.
  if (area.IsEmpty()) {
    Clip = EmptyDrawerClip();
    return;
  }
  Clip = area;
  TDrawParams params;
  params.PixelRect = Clip;
  float w = float(Clip.Width()), h = float(Clip.Height());
  params.ViewRect = TFloatRect{0, 0, w, h};
  params.LogicalSize = TFloatPoint{w, h};
  params.Origin = TFloatPoint{0, 0};
  Screen->SetViewParams(params);
}

void TDev3DDrawer::FillRect(const TRect& r, TARGB color) {
  // Alpha is in the top byte, so any colour below 0x1000000 is fully transparent.
  if (color < 0x1000000) return;
  // A rectangle reaching past the clip first widens the clip to the whole target.
  if (!Inside(r, Clip)) ResetClip();
  if ((color >> 24) == 255 && r.Left <= 0 && r.Top <= 0 && r.Right >= Size.X && r.Bottom >= Size.Y) {
    Screen->ClearRect(color, r);
    return;
  }
  float left = float(r.Left), top = float(r.Top), right = float(r.Right), bottom = float(r.Bottom);
  Screen->FillQuad(T3DPoint{left, top, 0}, T3DPoint{right, top, 0}, T3DPoint{left, bottom, 0},
                   T3DPoint{right, bottom, 0}, color, color, color, color);
}

TTextureManager6* TDev3DDrawer::GetTextureManager() {
  if (!TextureManager) TextureManager = New<TTextureManager6>(Screen.get());
  return TextureManager.get();
}

void TDev3DDrawer::DrawImage(TImage* image, const TRect& clip, TSurfaceDrawParams& params) {
  if (!SameClip(clip, Clip)) SetClip(clip);
  TImageTexStore* store = image ? GetImageTexStore(image) : nullptr;
  TImageTex* texture = store ? store->GetTex(GetTextureManager(), image) : nullptr;
  if (!texture || !texture->Source) return;
  // Rounded half to even, as the default rounding mode does.
  texture->Opacity = int32_t(std::nearbyint(double(params.Opacity) * 255));
  texture->NearestFilter = uint8_t(params.Flags);
  texture->Mipmapped = 1;
  texture->SmoothEdges = 0;
  texture->ColourModulate = 0;
  TQuadFrame frame{T3DPoint{params.Offset.X, params.Offset.Y, 0}, T3DPoint{params.M11, params.M12, 0},
                   T3DPoint{params.M21, params.M22, 0}};
  float w = float(clip.Width()), h = float(clip.Height());
  texture->Draw(frame, TFloatPoint{0, 0}, T3DPoint{w * 0.5f, h * 0.5f, -h},
                TFloatRect{0, 0, float(texture->Source->Width), float(texture->Source->Height)});
}

void TDev3DDrawer::EndFrame(TRect& r) {
  Screen->EndScene(false);
  TDevDrawer::EndFrame(r);
}

bool TDev3DDrawer::Present(TRefreshParams* params) {
  if (!params) return false;
  return Screen->Present(params->Rect, nullptr, 1);
}

bool Create3DFormSurface(TDrawForm* form, bool accelerated) {
  bool created = false;
  if (form && accelerated && BackEnd3D().IsAvailable()) {
    THandle window = form->Controller ? THandle(form->Controller->GetHandle()) : 0;
    TRef<TDrawDevice2> device = New<TDrawDevice2>(form, window);
    TRef<TDev3DDrawer> drawer = New<TDev3DDrawer>(device.get());
    form->SetDrawSurface(New<TDevDrawSurface>(drawer.get()));
    created = true;
  }
  // When an earlier factory exists, its result replaces this unit's.
  if (PreviousFactory) created = PreviousFactory(form, accelerated);
  // The retry passes accelerated = true, so the recursion goes at most one level.
  if (!created && !accelerated) return Create3DFormSurface(form, true);
  return created;
}

void InitKvDev3DDrawer() {
  PreviousFactory = SurfaceFactoryHook;
  SurfaceFactoryHook = &Create3DFormSurface;
}

void DoneKvDev3DDrawer() {
  // The hook is put back only if no later unit replaced it.
  if (SurfaceFactoryHook == &Create3DFormSurface) SurfaceFactoryHook = PreviousFactory;
  PreviousFactory = nullptr;
}
