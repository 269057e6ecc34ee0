// Ready-made child windows.
#pragma once

#include <functional>

#include "platform/win/winControls.h"

// A plain panel: the 3D back-end draws into its rectangle.
class TWinPanel : public TWinControl {
 protected:
  void GetWindowClass(TWndClass& wndClass) override;
};

constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;

// A text label. A click counts when the button goes down and up on it.
class TWinLabel : public TWinControl {
 public:
  std::function<void(TWinLabel* label)> OnClick;

 protected:
  void CreateParams(TCreateParams& params) override;
  void GetWindowClass(TWndClass& wndClass) override;
  LRESULT WndProc(TWndProcMessage& message) override;
};
