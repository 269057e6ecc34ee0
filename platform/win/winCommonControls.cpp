#include "platform/win/winCommonControls.h"

void TWinPanel::GetWindowClass(TWndClass& wndClass) {
  wndClass = TWndClass();
  wndClass.Style = CS_DBLCLKS;
  wndClass.WndProc = &DefaultWndProc;
  wndClass.Cursor = WindowSystem()->LoadCursor(IDC_ARROW);
  wndClass.ClassName = ClassName;
}

void TWinLabel::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.Width = 31;
  params.Height = 13;
  params.ExStyle = WS_EX_TRANSPARENT;
}

// The desktop here has no system label class: the label's own class, with
// no background, in its place.
void TWinLabel::GetWindowClass(TWndClass& wndClass) {
  wndClass = TWndClass();
  wndClass.WndProc = &DefaultWndProc;
  wndClass.Cursor = WindowSystem()->LoadCursor(IDC_ARROW);
  wndClass.ClassName = ClassName;
}

LRESULT TWinLabel::WndProc(TWndProcMessage& message) {
  if (message.Msg == WM_ERASEBKGND) return 1;
  HWND wnd = message.Wnd;
  // The capture decides whether the release belongs to a click on the label.
  if (message.Msg == WM_LBUTTONDOWN) WindowSystem()->SetCapture(wnd);
  bool captured = message.Msg == WM_LBUTTONUP && WindowSystem()->GetCapture() == wnd;
  TPoint point{LowWordSigned(message.LParam), HighWordSigned(message.LParam)};
  LRESULT result = TWinControl::WndProc(message);
  if (captured) {
    WindowSystem()->ReleaseCapture();
    TRect client;
    WindowSystem()->GetClientRect(wnd, client);
    bool inside = point.X >= client.Left && point.X < client.Right && point.Y >= client.Top && point.Y < client.Bottom;
    if (inside && OnClick) OnClick(this);
  }
  return result;
}
