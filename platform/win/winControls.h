// Child windows owned by an object: a window class named after the control's
// class, registered once, and the window's messages routed to a method.
// Child windows are rectangles of their parent in the window layer.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "platform/win/winWindowSystem.h"
#include "platform/win/winWndAPI.h"

constexpr uint32_t WM_SETFONT = 0x0030;
constexpr uint32_t WM_GETFONT = 0x0031;

// What a control asks of the window it gets.
struct TCreateParams {
  UnicodeString Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  void* Param = nullptr;
};

class TWinControl : public TRefObject {
 public:
  HWND Handle = 0;
  WPARAM Font = 0;
  TWndProc ClassWndProc = nullptr;
  TWndProc PrevWndProc = nullptr;
  UnicodeString ClassName;

  // Main thread only: registers the class when needed and makes the window
  // as a child of parent.
  void Create(HWND parent);
  void Dispose() override;

  // Parent coordinates.
  TRect GetBounds();
  void SetBounds(const TRect& rect);
  void SetText(const UnicodeString& text);
  void ShowWindow(bool visible);

 protected:
  virtual void CreateParams(TCreateParams& params);
  virtual void GetWindowClass(TWndClass& wndClass) = 0;
  virtual LRESULT WndProc(TWndProcMessage& message);
  // Shows the paint part of the control's pixels (24-bit, rows top first,
  // size × 3 bytes a row) in its top-level window: child windows are
  // rectangles of their parent.
  void PresentClientPixels(const std::vector<uint8_t>& pixels, TPoint size, const TRect& paint);

 private:
  static LRESULT StartWndProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
};

// Number of control classes registered so far (for checks).
int32_t WinControlClassRegistrations();
