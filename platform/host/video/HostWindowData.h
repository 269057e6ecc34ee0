// What the window system's files share: the record of one window and the
// small helpers on rectangles, times and thread-only targets.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/win/winWindowSystem.h"

struct SDL_Window;

// One window of THostWindowSystem (its TWindow).
struct THostWindow {
  HWND Handle = 0;
  UnicodeString ClassName;
  uint32_t ClassStyle = 0;
  HCURSOR ClassCursor = 0;
  bool ClassBackground = false;
  TWndProc Proc = nullptr;
  uint32_t Style = 0;  // without the state bits (visible, minimised, maximised, disabled)
  uint32_t ExStyle = 0;
  HWND Parent = 0;  // the parent of a child window, the owner of a top-level one
  TRect Rect;       // screen coordinates; a child's are its parent's client coordinates
  TRect NormalRect;
  UnicodeString Text;
  intptr_t UserData = 0;
  uint32_t ThreadId = 0;
  bool Visible = false;
  bool Enabled = true;
  bool Minimized = false;
  bool Maximized = false;
  bool RestoreToMax = false;
  bool HasUpdate = false;
  bool UpdateErase = false;
  TRect Update;
  SDL_Window* Native = nullptr;
  uint32_t NativeId = 0;
  bool Destroying = false;
  bool FullScreen = false;
  bool FocusWanted = false;  // activated before the display showed it: focused once it does
  bool KeysWithheld = false;  // active, but the display was not asked for its keyboard

  bool IsChild() const { return (Style & WS_CHILD) != 0; }
  uint32_t FullStyle() const {
    return Style | (Visible ? WS_VISIBLE : 0) | (Minimized ? WS_MINIMIZE : 0) | (Maximized ? WS_MAXIMIZE : 0) |
           (Enabled ? 0 : WS_DISABLED);
  }
};

namespace HostWindowParts {
// The target of messages posted to a thread, not to a window.
constexpr HWND ThreadMessagesOnly = static_cast<HWND>(-1);

inline TRect UnionRects(const TRect& a, const TRect& b) {
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

inline bool Contains(const TRect& rect, TPoint point) {
  return point.X >= rect.Left && point.X < rect.Right && point.Y >= rect.Top && point.Y < rect.Bottom;
}

inline uint32_t MessageTime() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace HostWindowParts
