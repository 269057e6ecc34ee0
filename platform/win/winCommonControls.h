// Ready-made child windows.
#pragma once

#include "platform/win/winControls.h"

// A plain panel: the 3D back-end draws into its rectangle.
class TWinPanel : public TWinControl {
 protected:
  void GetWindowClass(TWndClass& wndClass) override;
};
