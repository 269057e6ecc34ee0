// The form services of drawn windows: a drawn-frame form whose frame tree
// carries the root control, the form's restored bounds, full screen, the
// popups shown over it (with their soft shadows) and its menu services.
// Unit start installs the factory of CreateFormServices.
#pragma once

#include <vector>

#include "platform/win/winSessionInformation.h"
#include "ui/kvDrawFrameForm.h"
#include "ui/kvFormServices.h"
#include "ui/kvFormsUtils.h"

class TDrawFormServices;

// The root of every drawn form's controls: it hands the theme's styles to
// its tree and paints nothing itself.
class TRootControl : public TFrameControl {
 public:
  void Create(TDrawFrame* frame, int32_t themeIndex);

  TControlStyles* GetControlStyles() override;
  void GetPaintBounds(TRect&) override {}

  uint8_t ThemeIndex = 0;
  TRef<TControlStyles> Styles;

 protected:
  void Dispose() override;
};

class TServiceForm : public TDrawFrameForm {
 public:
  void Create(bool accelerated);

  void DoClose(int32_t& action) override;
  void AdjustBounds(TRect& rect) override;
  void DoMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) override;
  void Changed(int32_t kind) override;
  void DestroyShadow();

  TRef<TRootControl> RootControl;
  TDrawFormServices* Services = nullptr;  // not owned
  TRef<TKvForm> Shadow;

 protected:
  void Dispose() override;
};

class TDrawFormServices : public TFormServices {
 public:
  void Create(int32_t kind);

  void SetEnabled(bool value) override;
  UnicodeString GetCaption() override;
  void SetCaption(const UnicodeString& text) override;
  bool GetFormState(int32_t kind) override;
  void SetFormState(int32_t kind, bool value) override;
  TRect GetBounds() override;
  void SetBounds(const TRect& rect) override;
  bool IsActive() override;
  TMenuServices* GetMenuServices() override;
  void SetCursor(int32_t cursor) override;
  int32_t ShowModal(TFormServices* owner) override;
  void Repaint() override;
  bool Show(TFormServices* owner) override;
  void Close(int32_t modalResult) override;
  TRect GetNormalBounds() override;
  bool IsKeyDown(int32_t virtualKey) override;
  void SetLayeredImage(TBitmap* bitmap, bool freeIt, float opacity) override;
  void SetTaskbarProgress(int32_t state, float value) override;

  // Closes the popups shown over this form, newest first; true when any.
  bool ClosePopups();
  // The form's key callback: the newest popup takes the key, else the
  // root control's tree when the form is enabled.
  void FilterKey(TKeyboardData* key);

  // The form; nil once it went away (a closed main form frees itself).
  TServiceForm* Form = nullptr;
  TRef<TFormPosHelper> PosHelper;
  int32_t ModalResult = 0;
  std::vector<TDrawFormServices*> Popups;  // shown over this form, not owned
  TDrawFormServices* PopupOwner = nullptr;
  bool FullScreen = false;
  int32_t SavedBorderStyle = 0;
  bool SavedMaximized = false;
  TRect SavedBounds;
  TRef<TMenuServices> MenuServices;
  TRef<TDesktopChangeHook> DesktopHook;

 protected:
  void Dispose() override;
  TMenuServices* ExistingMenuServices() override { return MenuServices.get(); }

 private:
  friend class TServiceForm;
  void SizeRootToClient();
  void RemoveFromPopupOwner();
};

// Forms are made with an accelerated surface while this is on.
extern bool UseAcceleratedSurface;
// The factory of CreateFormServices: stores the colour as the default form
// colour.
TRef<TFormServices> CreateDrawFormServices(int32_t kind, TARGB color);
// A w × h "A8R8G8B8" bitmap: transparent inside an r-pixel border whose
// alpha ramps up from the edges; opaque colour all over for r < 1.
TRef<TDirectBitmap> MakeShadowBitmap(int32_t width, int32_t height, int32_t radius, TARGB color);
// A borderless window around rect showing the shadow bitmap at a quarter
// opacity over owner; shown only where the desktop takes layered images.
TRef<TKvForm> CreateShadowWindow(const TRect& rect, TKvForm* owner);

void InitKvDrawFormServices();
void DoneKvDrawFormServices();
