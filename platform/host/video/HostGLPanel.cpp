/*
 * Gives a windowed device a child panel on the device's window, kept on the main thread as an
 * attachment of the device. The panel fills itself with the button face until its first paint and
 * forwards mouse and cursor messages to the device's window. PlaceDevicePanel and MoveDevicePanel
 * set its bounds.
 */
#include "platform/host/video/HostGLPanel.h"

#include "core/sxLog.h"
#include "core/winGdiFontAPI.h"
#include "platform/win/winWndAPI.h"

namespace HostGLPanel {

void TDevicePanel::Create(TDrawDevice* device) {
  Device = device;
  ParentHandle = HWND(device->WindowHandle);
  TWinControl::Create(ParentHandle);
}

LRESULT TDevicePanel::WndProc(TWndProcMessage& message) {
  TWindowSystem& system = WindowSystem();
  switch (message.Msg) {
    case WM_ERASEBKGND:
      // Until the renderer's first picture the panel shows the button face.
      if (!Painted) {
        TRect client;
        system.GetClientRect(message.Wnd, client);
        if (client.Width() > 0 && client.Height() > 0) {
          COLORREF face = GdiFontAPI().GetSysColor(COLOR_BTNFACE);
          std::vector<uint8_t> pixels(size_t(client.Width()) * size_t(client.Height()) * 3);
          // COLORREF holds red in its low byte, so each pixel is written blue, green, red.
          for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = uint8_t(face >> 16);
            pixels[i + 1] = uint8_t(face >> 8);
            pixels[i + 2] = uint8_t(face);
          }
          PresentClientPixels(pixels, TPoint{client.Width(), client.Height()}, client);
        }
      }
      // Non-zero tells the window system the background is done, whether or not it was filled.
      return 1;
    case WM_PAINT: {
      Painted = true;
      TPaintStruct paint;
      // BeginPaint and EndPaint validate the region, so the paint message stops repeating.
      if (system.BeginPaint(message.Wnd, paint)) system.EndPaint(message.Wnd, paint);
      return 1;
    }
    default:
      break;
  }
  // WM_MOUSEMOVE and the thirteen codes after it count as mouse messages.
  bool mouse = message.Msg >= WM_MOUSEMOVE && message.Msg <= WM_MOUSEMOVE + 13;
  HWND target = ParentHandle;
  if ((mouse || message.Msg == WM_SETCURSOR) && target && system.IsWindow(target)) {
    LPARAM lParam = message.LParam;
    if (mouse && target != message.Wnd) {
      // Panel coordinates become the device window's.
      TPoint point{LowWordSigned(lParam), HighWordSigned(lParam)};
      system.ClientToScreen(message.Wnd, point);
      system.ScreenToClient(target, point);
      lParam = MakeLParam(point.X, point.Y);
    }
    return system.SendMessage(target, message.Msg, message.WParam, lParam);
  }
  return TWinPanel::WndProc(message);
}

}  // namespace HostGLPanel

HostGLPanel::TDevicePanel* PlaceDevicePanel(TDrawDevice* device, const TRect& rect) {
  TWindowSystem* system = WindowSystemClass;
  if (!device || !system || !device->WindowHandle) return nullptr;
  HWND window = HWND(device->WindowHandle);
  if (system->GetCurrentThreadId() != MainThreadId() || !system->IsWindow(window)) return nullptr;
  HostGLPanel::TDevicePanel* panel = device->FindAttachment<HostGLPanel::TDevicePanel>();
  // A panel made for another window is given up, and a new one is made on the current one.
  if (panel && panel->ParentHandle != window) {
    device->TakeAttachment(panel);  // the device's reference goes here
    panel = nullptr;
  }
  if (!panel) {
    TRef<HostGLPanel::TDevicePanel> made = New<HostGLPanel::TDevicePanel>(device);
    panel = made.get();
    device->AddAttachment(made);
  }
  panel->SetBounds(rect);
  // An empty rect leaves the panel hidden.
  panel->ShowWindow(!rect.IsEmpty());
  return panel;
}

bool MoveDevicePanel(TDrawDevice* device) {
  HostGLPanel::TDevicePanel* panel = device ? device->FindAttachment<HostGLPanel::TDevicePanel>() : nullptr;
  if (!panel || !panel->Handle) return false;
  GetLog()->WriteRect(u"Set DxPanel bounds: ", device->Bounds);
  panel->SetBounds(device->Bounds);
  return true;
}
