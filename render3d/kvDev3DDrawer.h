// The accelerated drawer of drawn forms: it paints a form into its window
// through a 3D screen and presents only the area that was refreshed. One
// logical unit is one pixel of the target.
#pragma once

#include <cstdint>

#include "imaging/kvDevDrawer.h"
#include "platform/win/kvDrawForm.h"
#include "platform/win/kvForms.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DExt2.h"

// The draw device of a drawn form: made with the window of the form's
// controller; its bounds come from the drawer's SetTarget. Never full screen.
class TDrawDevice2 : public TDrawDevice {
 public:
  void Create(TKvForm* form, THandle windowHandle);

  TKvForm* Form = nullptr;  // may be null (a window without a form)
};

class TDev3DDrawer : public TDevDrawer {
 public:
  // The screen is made and bound to device (asserted).
  void Create(TDrawDevice2* device);

  bool IsAccelerated() override { return true; }
  // The device's window is target; its bounds rect, placed on the desktop
  // where the form shows rect's top-left.
  void SetTarget(void* target, const TRect& r) override;
  // A scene begins; the clip becomes the whole target. Under a renderer
  // whose presents discard the back buffer (UsesFlipSwap) the whole target
  // is dirty: every frame draws all of it.
  void BeginFrame() override;
  // Alpha 0 draws nothing; an opaque colour over the whole target clears.
  void FillRect(const TRect& r, TARGB color) override;
  void DrawImage(TImage* image, const TRect& clip, TSurfaceDrawParams& params) override;
  // Ends the scene without presenting.
  void EndFrame(TRect& r) override;
  // Presents the refreshed rectangle into the same rectangle of the window.
  bool Present(TRefreshParams* params) override;

  void ResetClip();
  // Nothing when rect equals the clip (empty ones alike); else the clip is
  // rect within the target, and the view maps one unit to one pixel.
  void SetClip(const TRect& rect);
  // Made on first use for the screen.
  TTextureManager6* GetTextureManager();

  TRef<TDrawDevice2> Device;
  TRef<T3DScreen> Screen;
  TRef<TTextureManager6> TextureManager;
  TRect Clip;
  uint8_t FlipMode = 0;

 protected:
  void Dispose() override;
};

// The clip of no area: left and top 0x7FFFFFFF, right and bottom −0x80000000.
TRect EmptyDrawerClip();

// The drawn forms' surface factory of this unit (chained in front of the
// earlier one): a form asking for acceleration, with 3D available, gets a
// surface over a TDev3DDrawer; the earlier factory then has its say (the
// window layer's wraps that drawer into a window surface). A form that got
// nothing without acceleration is asked again with it.
bool Create3DFormSurface(TDrawForm* form, bool accelerated);

// Unit start and end: the factory installed after the window layer's.
void InitKvDev3DDrawer();
void DoneKvDev3DDrawer();
