#include "platform/win/winCommonControls.h"

void TWinPanel::GetWindowClass(TWndClass& wndClass) {
  wndClass = TWndClass();
  wndClass.Style = CS_DBLCLKS;
  wndClass.WndProc = &DefaultWndProc;
  wndClass.Cursor = WindowSystem()->LoadCursor(IDC_ARROW);
  wndClass.ClassName = ClassName;
}
