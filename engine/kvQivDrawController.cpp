#include "engine/kvQivDrawController.h"

#include <utility>

#include "core/kvApplication.h"
#include "core/sxLog.h"
#include "core/sxThreads2.h"
#include "engine/kvRootItem.h"
#include "platform/win/winWindowSystem.h"

// TDeviceKilledMessenger2

void TDeviceKilledMessenger2::Create(TQivDrawController* controller) {
  TRefObject::Create();
  Controller = controller;
}

void TDeviceKilledMessenger2::Dispose() {
  if (TQivDrawController* controller = std::exchange(Controller, nullptr)) controller->ForgetScreen();
  TRefObject::Dispose();
}

// TQivDrawController

void TQivDrawController::Create(T3DScreen* screen) {
  TRefObject::Create();
  Screen = TRef<T3DScreen>::Share(screen);
  if (screen && screen->Device) {
    TRef<TDeviceKilledMessenger2> messenger = New<TDeviceKilledMessenger2>(this);
    Messenger = messenger.get();
    screen->Device->AddAttachment(TRef<TRefObject>(std::move(messenger)));
  }
}

TQivDrawController::TDeviceChecks TQivDrawController::CheckDevices() {
  TDeviceChecks checks;
  checks.HasScreen = Screen != nullptr;
  checks.ScreenHasDevice = T3DScreen::HasDevice(Screen.get());
  checks.HasDrawer = Drawer != nullptr;
  checks.DrawerHasDevice = Drawer && T3DScreen::HasDevice(Drawer->Screen);
  return checks;
}

namespace {

[[gnu::cold, gnu::noinline]] void LogComposerBack() {
  GetLog()->Write(u"TQivDrawController.GetState: Inited, not Reinited");
}

}  // namespace

[[gnu::hot]] uint32_t TQivDrawController::GetState() {
  const TDeviceChecks checks = CheckDevices();
  uint32_t bits = checks.ScreenHasDevice ? uint32_t(dsHasDevice) : 0u;
  // Only a marked change draws everything: otherwise the frame step draws
  // when its items changed, so a still picture costs no frames.
  if (Changed) bits |= dsDrawAll;
  Changed = false;
  if (Lost) bits |= dsDeviceLost;
  if (!checks.HasDrawer || !checks.DrawerHasDevice) return bits;
  if (Lost) [[unlikely]]
    LogComposerBack();
  Lost = false;
  return bits | dsComposerReady;
}

void TQivDrawController::MakeDrawer() {
  if (!Screen) return;
  Drawer = New<T3DDrawer>(Screen.get());
  // A frame that draws for long gives way to an Escape waiting behind it,
  // and to the program's end: the input handling that took the Escape
  // paints the window once more before the end comes, another such frame.
  // Only the main thread gives way: the loader's worker finishes its slide.
  Drawer->GiveWay = [] {
    if (!IsMainThread()) return false;
    return (Application && Application->Terminated) ||
           (WindowSystemClass && WindowSystem().KeyPressWaiting(VK_ESCAPE));
  };
  LostSubscription = New<TScreenEvent>(Screen.get(), [this](T3DScreen*, int32_t code, int32_t) { RndLost(code); });
}

void TQivDrawController::InitDrawer() {
  if (!CheckDevices().HasDrawer) MakeDrawer();
  if (Drawer) Drawer->CreateShaders();
}

[[gnu::hot]] TRect TQivDrawController::GetViewRect() {
  std::lock_guard guard(ViewLock);
  return ViewRect;
}

void TQivDrawController::SetViewRect(const TRect& rect) {
  std::lock_guard guard(ViewLock);
  ViewRect = rect;
}

void TQivDrawController::ForgetScreen() {
  Messenger = nullptr;
  // The composer points at the screen without holding it.
  LostSubscription.reset();
  Drawer.reset();
  Screen.reset();
}

void TQivDrawController::RndLost(int32_t kind) {
  if (kind != seRendererReleased) return;
  Lost = true;
  GetLog()->Write(u"TQivDrawController.RndLost");
}

bool TQivDrawController::DrawRoot(TRootItem* root, const TDrawParams& params, TFramePurpose purpose) {
  if (!Drawer) return false;
  return Drawer->DrawFrame(root, params, purpose);
}

void TQivDrawController::Dispose() {
  LostSubscription.reset();
  Drawer.reset();
  if (Messenger) {
    Messenger->Controller = nullptr;
    if (Screen && Screen->Device) Screen->Device->TakeAttachment(Messenger);
    Messenger = nullptr;
  }
  Screen.reset();
  TRefObject::Dispose();
}
