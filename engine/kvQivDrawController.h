// The engine's view of the window's 3D screen: whether it has a device,
// whether the device was lost and came back, the frame composer made on
// first use, and the view rectangle (read by the slide loader's worker,
// so it is kept under its own lock).
#pragma once

#include <cstdint>
#include <mutex>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/sxThreads2.h"
#include "render3d/DrawManager3D3.h"

class TQivDrawController;
class TRootItem;

// State bits of TQivDrawController::GetState.
enum : uint32_t {
  dsComposerReady = 1,  // the frame composer's screen has a device
  dsDeviceLost = 2,     // the device was lost since the last ready state
  dsDrawAll = 4,        // marked changed (the window needs the whole frame): draw it
  dsHasDevice = 8,      // the screen has a device
};

// Lives in the device's attachments: when the device frees it (the window
// is destroyed), the controller forgets the screen.
class TDeviceKilledMessenger2 : public TRefObject {
 public:
  void Create(TQivDrawController* controller);

  TQivDrawController* Controller = nullptr;  // not owned; null once detached

 protected:
  void Dispose() override;
};

class TQivDrawController : public TRefObject {
 public:
  // screen may be null: nothing ever becomes ready.
  void Create(T3DScreen* screen);

  // Bits 8, 4, 2 and 1 (above); the changed mark is consumed. The first
  // ready state after a loss logs the re-initialisation once.
  uint32_t GetState();
  // The composer once, its shaders every call.
  void InitDrawer();
  TRect GetViewRect();
  void SetViewRect(const TRect& rect);
  void MarkChanged() { Changed = true; }
  // The screen's device event: kind 1 marks the device lost.
  void RndLost(int32_t kind);
  // The window's device is gone: the composer and the screen go too.
  void ForgetScreen();

  // One frame of root for purpose (a frame not shown leaves the screen
  // showing the last one); false without a composer.
  virtual bool DrawRoot(TRootItem* root, const TDrawParams& params, TFramePurpose purpose);
  virtual T3DDrawer* GetDrawer() { return Drawer.get(); }

  TRef<T3DScreen> Screen;
  TRef<T3DDrawer> Drawer;
  TDeviceKilledMessenger2* Messenger = nullptr;  // owned by the device's attachments
  bool Changed = false;
  bool Lost = false;

 protected:
  void Dispose() override;

  // The device checks, replaced by tests. One call answers all four: the
  // frame step asks every frame.
  struct TDeviceChecks {
    bool HasScreen = false;
    bool ScreenHasDevice = false;
    bool HasDrawer = false;
    bool DrawerHasDevice = false;
  };
  virtual TDeviceChecks CheckDevices();
  virtual void MakeDrawer();

 private:
  // A plain lock: it guards one copy and is taken every frame.
  std::mutex ViewLock;
  TRect ViewRect;
  TRef<TScreenEvent> LostSubscription;
};
