// The child window a windowed 3D device draws into ("DxPanel"): a
// rectangle of the device's window at the device's bounds. The back-end
// renders at that size and presents there; the panel hands the mouse on to
// the device's window and keeps the button face until the first picture.
#pragma once

#include "platform/win/winCommonControls.h"
#include "platform/win/winControls.h"
#include "render3d/Dev3DCore.h"

namespace HostGLPanel {

// The window layer's panel over a device: it paints the button face until
// the renderer's first picture.
class TDevicePanel : public TWinPanel {
 public:
  void Create(TDrawDevice* device);

  TDrawDevice* Device = nullptr;  // not counted: the device owns the panel
  HWND ParentHandle = 0;
  bool Painted = false;

 protected:
  LRESULT WndProc(TWndProcMessage& message) override;
};

}  // namespace HostGLPanel

// The device's panel, made (or made again when the device's window
// changed) at rect, shown when rect is not empty. Nothing without a window
// or off the main thread.
HostGLPanel::TDevicePanel* PlaceDevicePanel(TDrawDevice* device, const TRect& rect);
// Moves the device's panel to the device's bounds; false without a panel.
bool MoveDevicePanel(TDrawDevice* device);
