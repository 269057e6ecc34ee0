// The menu face of a form, as far as the form services use it: popups shown
// at a screen point from a posted event (so never inside the input event
// that asked for them), and the change callback of the menu bar. The window
// side installs the factory.
#pragma once

#include <functional>

#include "core/kvEvents.h"
#include "platform/win/winWindowSystem.h"

class TControlStyles;

class TMenuServices : public TEventHandler {
 public:
  // A popup was posted and has not been shown yet.
  virtual bool IsPopupPending() = 0;
  // Shows the menu description at the screen point later; with freeMenu the
  // services take over the caller's reference.
  virtual void PostPopup(int32_t x, int32_t y, TRefObject* menu, bool freeMenu) = 0;

  // The menu bar changed the client height.
  std::function<void(TMenuServices* sender)> OnChange;
};

// Makes the menu services of a form window; nil when there are none.
using TMenuServicesFactory = TRef<TMenuServices> (*)(HWND wnd, TControlStyles* styles);
extern TMenuServicesFactory MenuServicesFactory;
