// What the program knows of the desktop session: whether it is locked, a
// hidden helper window for services that need one without a form, desktop
// switches, and the desktop's composition. The Linux desktop gives no lock
// notification to a program, so the session reads as never locked, and
// composition is always on.
#pragma once

#include <functional>

#include "core/sxTypes.h"
#include "platform/win/winHooks.h"
#include "platform/win/winWndAPI.h"

constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

// Main thread, once the application exists.
bool IsSessionLocked();

// A never-shown top-level window (the focus window of the 3D device).
class TDumbWindow : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }
  // Makes the window when there is none.
  void CreateHandle();
  // Moves and sizes the window; it stays hidden.
  void SetBounds(const TRect& rect);
  virtual void WndProc(TWndMessage& message);

  HWND Handle = 0;
  HWND HookWnd = 0;
  TWndProc PrevProc = nullptr;

 protected:
  void Dispose() override;

 private:
  friend LRESULT DumbWindowClassProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
  int32_t HookMethod(TWndProcMessage& message);
};

class TDesktopChangeHook;
using TDesktopChangeNotify = std::function<void(TDesktopChangeHook* sender)>;

// Told on the main thread that the input desktop was switched; newest first.
class TDesktopChangeHook : public TRefObject {
 public:
  void Create(TDesktopChangeNotify onChange = {});

  TDesktopChangeHook* Next = nullptr;
  TDesktopChangeNotify OnDesktopChange;

 protected:
  void Dispose() override;
};

// Tells every desktop hook of a switch (the platform's notification).
void NotifyDesktopChange();

// The desktop's composition: always enabled here.
HRESULT DwmCompositionEnabled(bool& enabled);
// Window attributes of the desktop manager (the dark title bar): none here.
HRESULT DwmSetAttribute(HWND wnd, uint32_t attribute, const void* data, uint32_t size);

void DoneWinSessionInformation();
