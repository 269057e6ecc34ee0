/*
 * Provides form services on drawn-frame windows. Creating a TDrawFormServices makes a
 * TServiceForm, applies the window kind, attaches a TRootControl that hands out the theme's
 * styles, and wires the form's key, resize and move callbacks to that root. The form and its
 * services point at each other, and whichever goes away first clears both links. Popups shown over
 * an owner are listed in the owner's Popups, get a shadow window and receive keys through the
 * owner's FilterKey; presses, activation changes and hiding close them. Full screen saves the
 * bounds, border style and maximize state, then restores them on leaving.
 */
#include "ui/kvDrawFormServices.h"

#include <algorithm>
#include <cmath>

#include "core/kvApplication.h"
#include "core/sxExceptions.h"
#include "ui/kvControlStyles.h"

bool UseAcceleratedSurface = true;

namespace {
// The shadow window reaches this far beyond each side of the popup, and its alpha ramp is this
// wide.
constexpr int32_t ShadowRadius = 8;
constexpr int32_t ShadowOpacity = 64;  // of 256

// The program-wide styles of themes 0 and 1, made at the first request.
TRef<TControlStyles> ThemeStyles[2];

void ApplyKind(TKvForm* form, int32_t kind) {
  // Kinds outside 1 to 6 keep the form's defaults; kinds 5 and 6 are set up alike.
  switch (kind) {
    case 1:
      // 7 with bit 2 cleared is 5, the same icons value that kind 4 sets.
      form->SetBorderIcons(7u & ~2u);
      form->SetShowInTaskbar(true);
      break;
    case 2:
      form->SetBorderStyle(6);
      form->SetShowInTaskbar(true);
      break;
    case 3:
      form->SetBorderStyle(6);
      form->SetBorderIcons(1);
      form->SetShowInTaskbar(false);
      break;
    case 4:
      form->SetBorderIcons(5);
      form->SetShowInTaskbar(false);
      break;
    case 5:
    case 6:
      form->SetBorderStyle(4);
      form->SetShowInTaskbar(true);
      break;
    default: break;
  }
}

// The shadow's alpha at ramp position t (0..255): a smooth step.
int32_t RampAlpha(double t) {
  // The two halves meet at 128. For example, t = 64 gives 32, t = 128 gives 128, and t = 192 gives
  // 255 - 31 = 224.
  if (t <= 128) return static_cast<int32_t>(std::nearbyint(t * t / 128));
  return 255 - static_cast<int32_t>(std::nearbyint((255 - t) * (255 - t) / 128));
}

// The alpha of a position at distance d from the nearer edge; full inside.
int32_t EdgeAlpha(int32_t d, int32_t radius, double scale) {
  // The distance is scaled to 0..scale before the ramp. For example, d = 4, radius 8 and scale 255
  // give t = 127.5 and alpha 127.
  return d < radius ? RampAlpha(scale * d / radius) : 255;
}
}  // namespace

// TRootControl

void TRootControl::Create(TDrawFrame* frame, int32_t themeIndex) {
  TFrameControl::Create(frame);
  // Any index other than 1 becomes theme 0, so ThemeStyles is only ever indexed by 0 or 1.
  ThemeIndex = static_cast<uint8_t>(themeIndex == 1 ? 1 : 0);
}

void TRootControl::Dispose() {
  Styles.reset();
  TFrameControl::Dispose();
}

TControlStyles* TRootControl::GetControlStyles() {
  if (Styles) return Styles.get();
  TRef<TControlStyles>& slot = ThemeStyles[ThemeIndex];
  // Each theme's styles are made once per process and shared by every root of that theme. They
  // need the frame's device, so a root without one gets null and tries again on the next call.
  if (!slot) {
    TFrameDevice* device = Frame ? Frame->Device : nullptr;
    if (!device) return nullptr;
    slot = New<TControlStyles>(GetStylesStore(ThemeIndex), device);
  }
  Styles = slot;
  return Styles.get();
}

// TServiceForm

void TServiceForm::Create(bool accelerated) { TDrawFrameForm::Create(accelerated); }

void TServiceForm::Dispose() {
  // Popups close first, while Services still links back to this form.
  if (Services) Services->ClosePopups();
  DestroyShadow();
  OnKey = nullptr;
  OnResize = nullptr;
  OnFormState = nullptr;
  if (RootControl) {
    while (RootControl->ChildCount > 0) RootControl->RemoveChildControl(RootControl->ChildCount - 1);
    RootControl->SetFrame(nullptr);
    RootControl->Styles.reset();
  }
  // Clearing the link on both sides leaves the services with no way back to this form.
  if (TDrawFormServices* services = std::exchange(Services, nullptr)) {
    services->SetRootControl(nullptr);
    services->Form = nullptr;
  }
  RootControl.reset();
  TDrawFrameForm::Dispose();
}

void TServiceForm::DoClose(int32_t& action) {
  if (Services && Services->OnCloseQuery && !Services->OnCloseQuery(Services)) {
    action = caNone;
    return;
  }
  // A form whose close ends the program stays as it is: the process's end
  // takes its window. Hiding or freeing it now would wait on the desktop
  // while the loop should end, and free the screen that the show's
  // threads still draw for.
  if (Application && Application->Terminated) {
    action = caNone;
    return;
  }
  // CloseAction 1 frees the form on close; any other value only hides it.
  action = Services && Services->CloseAction == 1 ? caFree : caHide;
}

void TServiceForm::AdjustBounds(TRect& rect) {
  TDrawFrameForm::AdjustBounds(rect);
  if (!Services) return;
  // If the width falls below the minimum and the left edge moved right, the left edge is pushed
  // back. For example, Bounds.Left 100, rect 150..250 and MinWidth 200 give Left = 50; otherwise
  // Right grows.
  if (rect.Width() < Services->MinWidth) {
    // The edge being dragged gives way.
    if (Bounds.Left < rect.Left)
      rect.Left = rect.Right - Services->MinWidth;
    else
      rect.Right = rect.Left + Services->MinWidth;
  }
  // The height follows the same rule, with the top edge.
  if (rect.Height() < Services->MinHeight) {
    if (Bounds.Top < rect.Top)
      rect.Top = rect.Bottom - Services->MinHeight;
    else
      rect.Bottom = rect.Top + Services->MinHeight;
  }
}

void TServiceForm::DoMouse(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) {
  // An open drop-down closes before the press is handled.
  if (kind == mkDown && Services) Services->ClosePopups();
  TDrawFrameForm::DoMouse(shift, x, y, button, kind);
}

void TServiceForm::Changed(int32_t kind) {
  InBracket([&] {
    if (Services) {
      // Activation changes and presses on the frame close this form's popups.
      if (kind == fuActivated || kind == fuDeactivated || kind == fuFrameMouseDown) Services->ClosePopups();
      // A form that becomes hidden drops its own shadow and popups and leaves its owner's popup
      // list.
      if (kind == fuVisible && !Visible) {
        DestroyShadow();
        Services->ClosePopups();
        Services->RemoveFromPopupOwner();
      }
    }
    TDrawFrameForm::Changed(kind);
  });
}

void TServiceForm::DestroyShadow() {
  // Moving the reference out clears Shadow first, so the shadow is hidden only once and then
  // released.
  if (TRef<TKvForm> shadow = std::move(Shadow)) shadow->Hide();
}

// TDrawFormServices

void TDrawFormServices::Create(int32_t kind) {
  TFormServices::Create(kind);
  // The services hold the form through a raw pointer, and Dispose gives it back with Release.
  Form = New<TServiceForm>(UseAcceleratedSurface).Detach();
  Form->Services = this;
  ApplyKind(Form, kind);
  PosHelper = New<TFormPosHelper>(Form);
  Form->RootControl = New<TRootControl>(Form->Root.get(), CurrentThemeIndex);
  TRootControl* root = Form->RootControl.get();
  Form->OnKey = [this](TKeyboardData* key) { FilterKey(key); };
  // This callback captures the root's raw pointer; the form's Dispose clears OnResize before it
  // drops the root.
  Form->OnResize = [root](int32_t width, int32_t height) { root->SetSize(width, height); };
  // The root fires its moved event when the window moves.
  Form->OnFormState = [root](int32_t, int32_t, int32_t) { root->PositionChanged(); };
  // The root is sized to the client area before it becomes the services' root.
  SizeRootToClient();
  SetRootControl(root);
  // On a desktop change, every direct child of the root is invalidated and the form is repainted.
  DesktopHook = New<TDesktopChangeHook>([this](TDesktopChangeHook*) {
    if (!RootControl) return;
    for (int32_t i = 0; i < RootControl->ChildCount; ++i) RootControl->Child(i)->Invalidate();
    Repaint();
  });
}

void TDrawFormServices::Dispose() {
  // Dropping the hook first keeps its callback, which uses this object, from running during the
  // teardown.
  DesktopHook.reset();
  PosHelper.reset();
  RemoveFromPopupOwner();
  // The links are cut both ways before Release, so the form's own Dispose finds no Services.
  if (TServiceForm* form = Form) {
    ClosePopups();
    form->Services = nullptr;
    SetRootControl(nullptr);
    Form = nullptr;
    form->Release();
  }
  TFormServices::Dispose();
  // Any popups still listed, for example when there was no form to close them, forget this owner.
  for (TDrawFormServices* popup : Popups) popup->PopupOwner = nullptr;
  Popups.clear();
  MenuServices.reset();
}

void TDrawFormServices::SizeRootToClient() {
  if (!Form || !Form->RootControl) return;
  TPoint client = Form->GetClientSize();
  Form->RootControl->SetSize(client.X, client.Y);
}

void TDrawFormServices::RemoveFromPopupOwner() {
  if (!PopupOwner) return;
  std::erase(PopupOwner->Popups, this);
  PopupOwner = nullptr;
}

void TDrawFormServices::SetEnabled(bool value) {
  // Without a form nothing changes, and Enabled keeps its old value.
  if (!Form || value == Enabled) return;
  Enabled = value;
  Form->InputDisabled = !value;
}

UnicodeString TDrawFormServices::GetCaption() { return Form ? Form->Caption : UnicodeString(); }

void TDrawFormServices::SetCaption(const UnicodeString& text) {
  if (Form) Form->SetCaption(text);
}

TRect TDrawFormServices::GetBounds() { return Form ? Form->Bounds : TRect{}; }

void TDrawFormServices::SetBounds(const TRect& rect) {
  if (Form) Form->SetBounds(rect);
}

bool TDrawFormServices::IsActive() { return Form && Form->IsActive(); }

bool TDrawFormServices::IsKeyDown(int32_t virtualKey) { return Form && Form->Controller->IsKeyDown(virtualKey); }

void TDrawFormServices::SetCursor(int32_t cursor) {
  TFormServices::SetCursor(cursor);
  if (Form) Form->DefaultCursor = cursor;
}

void TDrawFormServices::Repaint() {
  if (!Form) return;
  Form->BeginUpdate();
  Form->EndUpdate();
}

void TDrawFormServices::SetLayeredImage(TBitmap* bitmap, bool freeIt, float opacity) {
  if (Form) {
    // The opacity is scaled to 0..256 and clamped to 255. For example, 0.5 gives 128, and 1.0
    // gives 256, which is clamped to 255.
    auto level = static_cast<int32_t>(std::nearbyint(opacity * 256));
    Form->Controller->UpdateLayered(bitmap, static_cast<uint8_t>(std::clamp(level, 0, 255)));
  }
  // With freeIt set, the bitmap is released even when there is no form.
  if (freeIt && bitmap) bitmap->Release();
}

void TDrawFormServices::SetTaskbarProgress(int32_t state, float value) {
  if (Form) Form->Controller->SetTaskbarProgress(state, value);
}

bool TDrawFormServices::GetFormState(int32_t kind) {
  if (!Form) return false;
  switch (kind) {
    case fskVisible: return Form->Visible;
    // These are bit tests of WindowState; a non-zero result converts to true.
    case fskMinimized: return Form->WindowState & wsMinimized;
    case fskMaximized: return Form->WindowState & wsMaximized;
    case fskFullScreen: return FullScreen;
    case fskAccelerated: return Form->IsAccelerated();
    default: return false;
  }
}

void TDrawFormServices::SetFormState(int32_t kind, bool value) {
  if (!Form) return;
  auto setBit = [this](uint32_t bit, bool on) {
    // Sets or clears one WindowState bit and leaves the others unchanged.
    Form->SetWindowState(on ? Form->WindowState | bit : Form->WindowState & ~bit);
  };
  switch (kind) {
    case fskVisible: Form->SetVisible(value); break;
    case fskMinimized: setBit(wsMinimized, value); break;
    case fskMaximized: setBit(wsMaximized, value); break;
    case fskAccelerated: Form->SetAccelerated(value); break;
    case fskFullScreen: {
      // A repeated request is ignored, so the saved state is taken only on entry.
      if (value == FullScreen) return;
      FullScreen = value;
      if (value) {
        SavedBounds = Form->Bounds;
        SavedBorderStyle = Form->BorderStyle;
        SavedMaximized = Form->WindowState & wsMaximized;
        std::vector<TScreenArea> areas = GetScreenAreas();
        // The area best matching the saved bounds gets the borderless, maximized window. If no
        // area is found, FullScreen is still set but the window stays as it was.
        if (const TScreenArea* monitor = FindBestArea(areas, SavedBounds, true)) {
          Form->SetBorderStyle(0);
          setBit(wsMaximized, true);
          Form->SetBounds(monitor->Bounds);
        }
      } else {
        // The window is unmaximized only if it was not maximized before entering full screen.
        if (!SavedMaximized) setBit(wsMaximized, false);
        Form->SetBorderStyle(SavedBorderStyle);
        Form->SetBounds(SavedBounds);
      }
      SizeRootToClient();
      break;
    }
    default: break;
  }
}

bool TDrawFormServices::Show(TFormServices* owner) {
  // Showing a form that is already visible does nothing and returns false.
  if (!Form || Form->Visible) return false;
  auto* drawOwner = dynamic_cast<TDrawFormServices*>(owner);
  if (!drawOwner || !drawOwner->Form) {
    Form->SetVisible(true);
    return true;
  }
  // A popup: shown over the owner without taking the activation, so that
  // the owner keeps the keys and hands them on.
  PopupOwner = drawOwner;
  Form->ShowNoActivate(drawOwner->Form);
  // Only a popup that actually became visible gets a shadow and joins its owner's list.
  if (Form->Visible) {
    Form->Shadow = CreateShadowWindow(Form->Bounds, drawOwner->Form);
    drawOwner->Popups.push_back(this);
  }
  return true;
}

int32_t TDrawFormServices::ShowModal(TFormServices* owner) {
  // Reset here, so a form closed without Close returns 0.
  ModalResult = 0;
  if (!Form) return 0;
  auto* drawOwner = dynamic_cast<TDrawFormServices*>(owner);
  Form->ShowModal(drawOwner ? drawOwner->Form : nullptr);
  return ModalResult;
}

void TDrawFormServices::Close(int32_t modalResult) {
  ModalResult = Form ? modalResult : 0;
  if (Form) Form->Close();
}

bool TDrawFormServices::ClosePopups() {
  bool closed = false;
  while (!Popups.empty()) {
    // Each popup leaves the list and loses its owner link before its form closes, so its own hide
    // handling finds nothing left to erase.
    TDrawFormServices* popup = Popups.back();
    Popups.pop_back();
    popup->PopupOwner = nullptr;
    if (popup->Form) {
      popup->Form->DestroyShadow();
      popup->Form->Close();
    }
    closed = true;
  }
  return closed;
}

TRect TDrawFormServices::GetNormalBounds() { return PosHelper ? PosHelper->NormalBounds : GetBounds(); }

TMenuServices* TDrawFormServices::GetMenuServices() {
  // Menu services are made once, on first request, from the factory with the form's window handle
  // and the root's styles.
  if (!MenuServices && Form && MenuServicesFactory) {
    MenuServices = MenuServicesFactory(Form->Controller->GetHandle(), RootControl ? RootControl->GetControlStyles() : nullptr);
    if (MenuServices)
      MenuServices->OnChange = [this](TMenuServices*) {
        // The menu bar took or gave back client height.
        if (Form) Form->UpdateSurfaceSize(true);
      };
  }
  return MenuServices.get();
}

void TDrawFormServices::FilterKey(TKeyboardData* key) {
  // While popups are open, only the newest one receives keys, even when this form is disabled.
  if (!Popups.empty()) {
    TDrawFormServices* popup = Popups.back();
    if (popup->Form && popup->RootControl)
      popup->Form->InBracket([&] { TFrameControl::DispatchKey(popup->RootControl, key); });
    return;
  }
  if (Enabled && RootControl) TFrameControl::DispatchKey(RootControl, key);
}

// Process-wide

TRef<TFormServices> CreateDrawFormServices(int32_t kind, TARGB color) {
  // Only the colour's red, green and blue become the default form colour; its alpha is dropped.
  SetDefaultFormColor(MakeFColor(RedOf(color), GreenOf(color), BlueOf(color)));
  return New<TDrawFormServices>(kind);
}

TRef<TDirectBitmap> MakeShadowBitmap(int32_t width, int32_t height, int32_t radius, TARGB color) {
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(width, height, PixelFormatA8R8G8B8);
  auto pixel = [color](int32_t alpha) {
    return TFColorA{BlueOf(color), GreenOf(color), RedOf(color), static_cast<uint8_t>(alpha)};
  };
  if (radius < 1) {
    for (int32_t y = 0; y < height; ++y) std::fill_n(bitmap->Rows32(y), width, pixel(255));
    return bitmap;
  }
  std::vector<int32_t> columns(static_cast<size_t>(std::max(width, 0)));
  // Column alphas are computed once per x from the distance to the nearer side. With width 20 and
  // radius 8, x = 0 and x = 19 give 0, and x = 4 gives 127.
  for (int32_t x = 0; x < width; ++x) columns[size_t(x)] = EdgeAlpha(std::min(x, width - 1 - x), radius, 255.0);
  for (int32_t y = 0; y < height; ++y) {
    int32_t d = std::min(y, height - 1 - y);
    TFColorA* row = bitmap->Rows32(y);
    if (d < radius) {
      // The top and bottom rows multiply the row ramp, on a 0..256 scale, by the column alpha and
      // divide by 256. For example, row 128 and column 255 give 127.
      int32_t rowAlpha = EdgeAlpha(d, radius, 256.0);
      for (int32_t x = 0; x < width; ++x) row[x] = pixel(rowAlpha * columns[size_t(x)] / 256);
    } else {
      // The side borders; the inside stays as made (transparent).
      for (int32_t x = 0; x < width; ++x)
        if (std::min(x, width - 1 - x) < radius) row[x] = pixel(columns[size_t(x)]);
    }
  }
  return bitmap;
}

TRef<TKvForm> CreateShadowWindow(const TRect& rect, TKvForm* owner) {
  TRef<TKvForm> shadow = New<TKvForm>();
  shadow->SetBorderStyle(0);
  // The rect grows by ShadowRadius on every side, so the ramp lies outside the popup and the
  // transparent inside sits under it.
  shadow->SetBounds({rect.Left - ShadowRadius, rect.Top - ShadowRadius, rect.Right + ShadowRadius,
                     rect.Bottom + ShadowRadius});
  TRef<TDirectBitmap> bitmap = MakeShadowBitmap(shadow->GetWidth(), shadow->GetHeight(), ShadowRadius, 0xFF000000);
  // Where the desktop takes no layered images the shadow stays hidden.
  if (shadow->Controller->UpdateLayered(bitmap.get(), ShadowOpacity)) shadow->ShowNoActivate(owner);
  return shadow;
}

void InitKvDrawFormServices() { FormServicesFactory = &CreateDrawFormServices; }

void DoneKvDrawFormServices() {
  // The factory is cleared only if it is still this one.
  if (FormServicesFactory == &CreateDrawFormServices) FormServicesFactory = nullptr;
  ThemeStyles[0].reset();
  ThemeStyles[1].reset();
}
