// Keyboard and mouse: SDL input turned into the window's messages, the key
// and button state, and injected input for measurements.
#include "platform/host/video/HostWindowSystem.h"

#include <SDL.h>

#include <algorithm>

#include "core/kvTimer2.h"
#include "platform/host/video/HostKeyMap.h"
#include "platform/host/video/HostPointer.h"
#include "platform/host/video/HostWindowData.h"

using namespace HostWindowParts;

// Input state

bool THostWindowSystem::GetCursorPos(TPoint& point) {
  // Answers from CursorPos, as last set by a translated mouse event or SetCursorPos, without
  // asking the server; it never fails.
  point = CursorPos;
  return true;
}

// A null wnd gives screen coordinates only, with the origin zero so client equals screen. A handle
// that names no window fails.
bool THostWindowSystem::QueryPointer(HWND wnd, TPoint& screen, TPoint& client) {
  TWindow* window = wnd ? Find(wnd) : nullptr;
  if (wnd && !window) return false;
  screen = CursorPos;
  TPoint origin = window ? ClientOrigin(*window) : TPoint{};
  // Any window of the program's on the server can ask where the pointer is
  // (SDL's own answer may be one it kept from earlier); the window itself
  // also learns where its client area is now.
  SDL_Window* asking = window && !window->IsChild() && window->Native ? window->Native : AnyNativeWindow();
  TPoint askingOrigin;
  // The server's origin replaces ClientOrigin only when the question went through this window's
  // own native window. A child, or a window without a native one, asks through any other window
  // and keeps the origin ClientOrigin gave.
  if (QueryServerPointer(asking, screen, askingOrigin) && window && asking == window->Native) origin = askingOrigin;
  client = {screen.X - origin.X, screen.Y - origin.Y};
  return true;
}

// Returns the first native window in the table's iteration order, skipping windows being
// destroyed, and null without video or when there is none. TableLock is held during the scan.
SDL_Window* THostWindowSystem::AnyNativeWindow() {
  if (!Video) return nullptr;
  std::lock_guard guard(TableLock);
  for (const auto& entry : Windows)
    if (entry.second->Native && !entry.second->Destroying) return entry.second->Native;
  return nullptr;
}

// The kept position changes even without video, so GetCursorPos echoes it; with video the system
// pointer is moved as well.
bool THostWindowSystem::SetCursorPos(TPoint point) {
  CursorPos = point;
  if (Video) SDL_WarpMouseGlobal(point.X, point.Y);
  return true;
}

// Uses the system call's bit layout: 0x8000 (the sign bit after the cast) while held, and bit 0
// for the toggle state. Codes outside 0..255 read as neither.
int16_t THostWindowSystem::GetKeyState(int32_t virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  // A mouse button as the display server has it: one pressed outside the
  // program's windows is held too. Without a server, as input saw it.
  uint32_t button = virtualKey == VK_LBUTTON ? MK_LBUTTON
                    : virtualKey == VK_RBUTTON ? MK_RBUTTON
                    : virtualKey == VK_MBUTTON ? MK_MBUTTON
                                               : 0;
  if (button) {
    uint32_t held = ButtonState;
    // Only the event thread asks the server. Any other thread reads ButtonState, which the last
    // translated mouse event set.
    if (IsEventThread()) QueryServerButtons(AnyNativeWindow(), held);
    return static_cast<int16_t>((held & button) ? 0x8000 : 0);
  }
  // TranslateKey sets KeyToggled only for Num, Caps and Scroll Lock; the & 1 keeps whatever is
  // stored to bit 0.
  uint16_t state = (KeyDown[virtualKey] ? 0x8000 : 0) | (KeyToggled[virtualKey] & 1);
  return static_cast<int16_t>(state);
}

// Looks for a pending press of virtualKey, first in the current queue and then among the key-down
// events SDL holds. In the queue, only the one WM_KEYDOWN that TakePosted returns is compared.
bool THostWindowSystem::KeyPressWaiting(int32_t virtualKey) {
  // Any thread other than the event thread always gets false.
  if (!IsEventThread()) return false;
  TMsg posted;
  if (TakePosted(*CurrentQueue(), 0, WM_KEYDOWN, WM_KEYDOWN, false, posted) && int32_t(posted.WParam) == virtualKey)
    return true;
  if (!Video) return false;
  // SDL's own queue only: translating its events here would run window
  // procedures in the middle of the caller's work.
  SDL_PumpEvents();
  // At most 32 pending key-down events are looked at, and SDL_PEEKEVENT leaves them in SDL's
  // queue.
  SDL_Event events[32];
  const int count = SDL_PeepEvents(events, 32, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
  for (int i = 0; i < count; ++i) {
    const SDL_Keysym& key = events[i].key.keysym;
    // Each event is mapped with the Num Lock state it carried, so keypad 8 pressed with Num Lock
    // off matches VK_UP, not VK_NUMPAD0 + 8.
    if (HostKeyOfScancode(key.scancode, (key.mod & KMOD_NUM) != 0).VirtualKey == virtualKey) return true;
  }
  return false;
}

// Moves the client rectangle to screen coordinates for SDL's text-input area. Width and height are
// kept at least 1, so an empty rectangle still has a size.
void THostWindowSystem::SetTextInputRect(HWND wnd, const TRect& rect) {
  TWindow* window = Find(wnd);
  if (!Video || !window) return;
  TPoint origin = ClientOrigin(*window);
  SDL_Rect area{rect.Left + origin.X, rect.Top + origin.Y, std::max(rect.Width(), 1), std::max(rect.Height(), 1)};
  SDL_SetTextInputRect(&area);
}

// The motion state stays zero, so when TranslateMouseMotion reads this event it sets ButtonState
// to no button held. x and y are relative to the native window.
bool THostWindowSystem::InjectMouseMotion(HWND wnd, int32_t x, int32_t y) {
  SDL_Window* native = NativeWindow(wnd);
  if (!native) return false;
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = SDL_GetWindowID(native);
  event.motion.x = x;
  event.motion.y = y;
  return SDL_PushEvent(&event) == 1;
}

bool THostWindowSystem::InjectMouseButton(HWND wnd, int32_t x, int32_t y, int32_t button, bool down) {
  SDL_Window* native = NativeWindow(wnd);
  if (!native) return false;
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.windowID = SDL_GetWindowID(native);
  // Button 4 becomes the right button, 5 the middle one, and anything else the left. clicks stays
  // 1, so an injected press never makes a double click.
  event.button.button = button == 4 ? SDL_BUTTON_RIGHT : button == 5 ? SDL_BUTTON_MIDDLE : SDL_BUTTON_LEFT;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = x;
  event.button.y = y;
  return SDL_PushEvent(&event) == 1;
}

// Scans SDL's codes upward, mapping each with Num Lock on, and pushes the first match. Where
// several keys share a virtual key the lowest SDL code wins: VK_RETURN comes from the main Return
// key rather than keypad Enter, and VK_CONTROL from left Ctrl.
bool THostWindowSystem::InjectKey(uint16_t virtualKey, bool down) {
  for (int32_t scancode = 1; scancode < SDL_NUM_SCANCODES; ++scancode) {
    if (HostKeyOfScancode(scancode, true).VirtualKey != virtualKey) continue;
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    return SDL_PushEvent(&event) == 1;
  }
  return false;
}

// Only a window with a native window can be closed this way.
bool THostWindowSystem::InjectClose(HWND wnd) {
  TWindow* window = Find(wnd);
  if (!window || !window->Native) return false;
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  event.window.windowID = SDL_GetWindowID(window->Native);
  return SDL_PushEvent(&event) == 1;
}

// Walks from wnd up through its parents to the first top-level window; any disabled or dying
// window on the way refuses. An unknown wnd, or a missing parent met before a top-level window,
// also refuses.
bool THostWindowSystem::AcceptsInput(HWND wnd) {
  for (TWindow* window = Find(wnd); window; window = Find(window->Parent)) {
    if (!window->Enabled || window->Destroying) return false;
    if (!window->IsChild()) return true;
  }
  return false;
}

// The wParam of mouse messages: the buttons from ButtonState, plus Shift and Ctrl from KeyDown.
uint32_t THostWindowSystem::MouseKeyFlags() {
  return ButtonState | (KeyDown[VK_SHIFT] ? MK_SHIFT : 0) | (KeyDown[VK_CONTROL] ? MK_CONTROL : 0);
}

// A live capture takes every mouse message, wherever the point is. Otherwise the search descends
// one level of children at a time, starting from top.
HWND THostWindowSystem::MouseTarget(HWND top, TPoint screen, TPoint& client) {
  HWND target = top;
  if (Capture && IsWindow(Capture)) {
    target = Capture;
  } else {
    // The deepest visible child under the point, the latest made on top.
    for (bool descended = true; descended;) {
      descended = false;
      std::vector<HWND> children;
      {
        std::lock_guard guard(TableLock);
        for (auto& entry : Windows)
          if (entry.second->Parent == target && entry.second->IsChild() && entry.second->Visible)
            children.push_back(entry.first);
      }
      // Descending handle order puts the latest-made child first. The first child whose rectangle
      // holds the point wins, and the search goes again one level below it; it ends when no child
      // of target holds the point.
      std::sort(children.rbegin(), children.rend());
      for (HWND child : children) {
        TRect rect;
        if (GetWindowRect(child, rect) && Contains(rect, screen)) {
          target = child;
          descended = true;
          break;
        }
      }
    }
  }
  client = screen;
  // The point in target's client coordinates; for a captured window the pointer is outside of,
  // these can be negative.
  ScreenToClient(target, client);
  return target;
}

// Tries the focus window, then the active window, then the caller's window, passing over a stale
// handle in Focus or Active.
HWND THostWindowSystem::KeyTarget(HWND fallback) {
  if (Focus && IsWindow(Focus)) return Focus;
  if (Active && IsWindow(Active)) return Active;
  return fallback;
}

// Posts to the queue of the thread doing the translation, stamped with the current message time
// and CursorPos.
void THostWindowSystem::PostInput(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TMessageQueue> queue = CurrentQueue();
  PostToQueue(*queue, TMsg{wnd, msg, wParam, lParam, MessageTime(), CursorPos});
}

void THostWindowSystem::TranslateMouseMotion(const SDL_Event& event) {
  HWND top = WindowOfNativeId(event.motion.windowID);
  TWindow* window = Find(top);
  if (!window) return;
  // SDL's coordinates are relative to the native window; adding the window's Rect origin turns
  // them into screen coordinates.
  CursorPos = {window->Rect.Left + event.motion.x, window->Rect.Top + event.motion.y};
  // ButtonState is rebuilt from each motion event's state, so a release that happened outside the
  // window shows up on the next move.
  ButtonState = ((event.motion.state & SDL_BUTTON_LMASK) ? MK_LBUTTON : 0) |
                ((event.motion.state & SDL_BUTTON_RMASK) ? MK_RBUTTON : 0) |
                ((event.motion.state & SDL_BUTTON_MMASK) ? MK_MBUTTON : 0);
  TPoint client;
  HWND target = MouseTarget(top, CursorPos, client);
  // CursorPos and ButtonState are already updated at this point, so they follow the pointer even
  // over a disabled window.
  if (!AcceptsInput(target)) return;
  // Without a capture, the target gets a hit test and then WM_SETCURSOR before the move is posted;
  // a captured target gets only the move.
  if (!GetCapture()) {
    LRESULT hit = SendMessage(target, WM_NCHITTEST, 0, MakeLParam(CursorPos.X, CursorPos.Y));
    SendMessage(target, WM_SETCURSOR, target, MakeLParam(static_cast<int32_t>(hit), WM_MOUSEMOVE));
  }
  PostInput(target, WM_MOUSEMOVE, MouseKeyFlags(), MakeLParam(client.X, client.Y));
}

void THostWindowSystem::TranslateMouseButton(const SDL_Event& event) {
  HWND top = WindowOfNativeId(event.button.windowID);
  TWindow* window = Find(top);
  if (!window) return;
  uint32_t flag = 0, down = 0;
  switch (event.button.button) {
    case SDL_BUTTON_LEFT: flag = MK_LBUTTON; down = WM_LBUTTONDOWN; break;
    case SDL_BUTTON_RIGHT: flag = MK_RBUTTON; down = WM_RBUTTONDOWN; break;
    case SDL_BUTTON_MIDDLE: flag = MK_MBUTTON; down = WM_MBUTTONDOWN; break;
    // Other buttons produce nothing and leave CursorPos and ButtonState untouched.
    default: return;
  }
  bool pressed = event.type == SDL_MOUSEBUTTONDOWN;
  CursorPos = {window->Rect.Left + event.button.x, window->Rect.Top + event.button.y};
  ButtonState = pressed ? (ButtonState | flag) : (ButtonState & ~flag);
  // Also a press on a disabled window (the show under a box): it is the
  // person's own act at the program.
  if (pressed)
    if (std::vector<HWND> waiting = Person.ButtonPressed(top, GetTimeMs()); !waiting.empty()) EndWaits(top, waiting);
  TPoint client;
  HWND target = MouseTarget(top, CursorPos, client);
  if (!AcceptsInput(target)) return;
  TWindow* targetWindow = Find(target);
  // For each button the messages go down, up, double click in sequence, so down + 1 is the release
  // and down + 2 the double click.
  uint32_t msg = down + (pressed ? 0 : 1);
  // A double click needs an even click count and CS_DBLCLKS on the target's class: a count of 2
  // gives the double click, 3 a plain down, and 4 a double click again.
  if (pressed && event.button.clicks >= 2 && event.button.clicks % 2 == 0 && (targetWindow->ClassStyle & CS_DBLCLKS))
    msg = down + 2;
  if (pressed && !GetCapture()) {
    LRESULT hit = SendMessage(target, WM_NCHITTEST, 0, MakeLParam(CursorPos.X, CursorPos.Y));
    // Only a press while top is not active asks WM_MOUSEACTIVATE. Any answer other than
    // MA_NOACTIVATE or 4 activates top, even when the press landed on a child.
    if (top != Active) {
      LRESULT answer = SendMessage(target, WM_MOUSEACTIVATE, top, MakeLParam(static_cast<int32_t>(hit), msg));
      if (answer != MA_NOACTIVATE && answer != 4) SetActiveWindow(top);
    }
    SendMessage(target, WM_SETCURSOR, target, MakeLParam(static_cast<int32_t>(hit), msg));
  }
  PostInput(target, msg, MouseKeyFlags(), MakeLParam(client.X, client.Y));
}

void THostWindowSystem::TranslateWheel(const SDL_Event& event) {
  HWND top = WindowOfNativeId(event.wheel.windowID);
  TWindow* window = Find(top);
  if (!window) return;
  // With a flipped direction, multiplying by -1 undoes SDL's reversed sign.
  int32_t sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
  CursorPos = {window->Rect.Left + event.wheel.mouseX, window->Rect.Top + event.wheel.mouseY};
  // The wheel goes to the focus or active window, not to the window MouseTarget would pick under
  // the pointer.
  HWND target = KeyTarget(top);
  if (!AcceptsInput(target)) return;
  // Here lParam holds screen coordinates, unlike the client coordinates of move and button
  // messages.
  LPARAM point = MakeLParam(CursorPos.X, CursorPos.Y);
  uint32_t keys = MouseKeyFlags();
  if (event.wheel.y != 0) {
    // One notch is WHEEL_DELTA. The delta goes in the high word as a 16-bit two's-complement
    // value, with the key flags in the low word: one notch with y = -1 gives 0xFF88 in the high
    // word.
    int32_t delta = sign * event.wheel.y * WHEEL_DELTA;
    PostInput(target, WM_MOUSEWHEEL, (static_cast<uint32_t>(delta & 0xFFFF) << 16) | keys, point);
  }
  if (event.wheel.x != 0) {
    int32_t delta = sign * event.wheel.x * WHEEL_DELTA;
    PostInput(target, WM_MOUSEHWHEEL, (static_cast<uint32_t>(delta & 0xFFFF) << 16) | keys, point);
  }
}

void THostWindowSystem::SetKeyDown(uint16_t vk, bool down) {
  KeyDown[vk] = down ? 1 : 0;
}

void THostWindowSystem::TranslateKey(const SDL_Event& event) {
  const SDL_Keysym& keysym = event.key.keysym;
  bool pressed = event.type == SDL_KEYDOWN;
  bool repeat = event.key.repeat != 0;
  // Only the first press of a key counts as the person's act; auto-repeat does not.
  if (pressed && !repeat) Person.KeyPressed(GetTimeMs());
  THostKey key = HostKeyOfScancode(keysym.scancode, (keysym.mod & KMOD_NUM) != 0);
  // The lock states come from the modifiers of every key event, including keys that have no
  // virtual key.
  KeyToggled[VK_NUMLOCK] = (keysym.mod & KMOD_NUM) ? 1 : 0;
  KeyToggled[VK_CAPITAL] = (keysym.mod & KMOD_CAPS) ? 1 : 0;
  KeyToggled[VK_SCROLL] = (keysym.mod & KMOD_SCROLL) ? 1 : 0;
  if (key.VirtualKey == 0) return;
  uint16_t vk = key.VirtualKey;
  // Side-specific codes for GetKeyState; the messages carry the generic one.
  switch (keysym.scancode) {
    case SDL_SCANCODE_LSHIFT: SetKeyDown(VK_LSHIFT, pressed); break;
    case SDL_SCANCODE_RSHIFT: SetKeyDown(VK_RSHIFT, pressed); break;
    case SDL_SCANCODE_LCTRL: SetKeyDown(VK_LCONTROL, pressed); break;
    case SDL_SCANCODE_RCTRL: SetKeyDown(VK_RCONTROL, pressed); break;
    case SDL_SCANCODE_LALT: SetKeyDown(VK_LMENU, pressed); break;
    case SDL_SCANCODE_RALT: SetKeyDown(VK_RMENU, pressed); break;
    default: break;
  }
  // The generic Shift, Ctrl and Alt stay held while either side is: releasing left Shift with
  // right Shift still down keeps VK_SHIFT held.
  if (vk == VK_SHIFT) SetKeyDown(VK_SHIFT, KeyDown[VK_LSHIFT] || KeyDown[VK_RSHIFT]);
  else if (vk == VK_CONTROL) SetKeyDown(VK_CONTROL, KeyDown[VK_LCONTROL] || KeyDown[VK_RCONTROL]);
  else if (vk == VK_MENU) SetKeyDown(VK_MENU, KeyDown[VK_LMENU] || KeyDown[VK_RMENU]);
  else SetKeyDown(vk, pressed);

  // Alt's own press counts as Alt held, even when the event's modifiers do not show it.
  bool alt = (keysym.mod & KMOD_ALT) != 0 || (vk == VK_MENU && pressed);
  bool ctrl = (keysym.mod & KMOD_CTRL) != 0;
  // lParam as keyboard messages lay it out: a repeat count of 1, the scan code from bit 16, then
  // the extended and Alt flags.
  LPARAM data = 1 | (static_cast<LPARAM>(key.ScanCode) << 16) | (key.Extended ? KF_EXTENDED_BIT : 0) |
                (alt ? KF_ALTDOWN_BIT : 0);
  // A release sets both the repeat and up bits; a repeated press sets only the repeat bit.
  if (!pressed) data |= KF_REPEAT_BIT | KF_UP_BIT;
  else if (repeat) data |= KF_REPEAT_BIT;
  // Only the low 32 bits are kept, so lParam stays non-negative when the up bit is the top one.
  data = static_cast<LPARAM>(static_cast<uint32_t>(data));

  // Alt codes: Linux types no character for Alt + keypad digits, so the
  // release of Alt after them is sent as the character message the
  // decoders take for the end of an Alt code.
  int32_t digit = 0;
  bool altCodeEnds = false;
  // Pressing Alt starts a fresh code, and releasing it ends one only if a keypad digit was typed
  // in between. Alt down, keypad 6, keypad 5, Alt up gives AltCode 65 and then a WM_SYSCHAR of 65.
  // A digit typed with Ctrl also held does not count.
  if (vk == VK_MENU) {
    if (pressed && !repeat) {
      AltCodeTyped = false;
      AltCode = 0;
    }
    altCodeEnds = !pressed && AltCodeTyped;
  } else if (pressed && alt && !ctrl && IsKeypadDigitScancode(keysym.scancode, digit)) {
    AltCodeTyped = true;
    AltCode = AltCode * 10 + digit;
  } else if (pressed && vk != VK_SHIFT && vk != VK_CONTROL) {
    AltCodeTyped = false;
    AltCode = 0;
  }

  HWND top = WindowOfNativeId(event.key.windowID);
  HWND target = KeyTarget(top);
  // When no window takes the keys, the ending is dropped; the key state above is already updated,
  // and AltCode keeps its value until the next Alt press resets it.
  if (!target || !AcceptsInput(target)) {
    if (altCodeEnds) AltCodeTyped = false;
    return;
  }
  uint32_t msg = 0;
  // The Alt release that ends a code goes out as WM_KEYUP. Otherwise Alt without Ctrl, or VK_F1 +
  // 9 on its own, gives the system key messages, while Ctrl with Alt gives ordinary ones.
  if (altCodeEnds)
    msg = WM_KEYUP;
  else if ((alt && !ctrl) || vk == VK_F1 + 9)
    msg = pressed ? WM_SYSKEYDOWN : WM_SYSKEYUP;
  else
    msg = pressed ? WM_KEYDOWN : WM_KEYUP;
  // Only presses update LastKeyData, which TranslateText uses as the lParam of the WM_CHAR it
  // posts.
  if (pressed) LastKeyData = data;
  PostInput(target, msg, vk, data);
  if (altCodeEnds) {
    // The code is cut to 16 bits: 65 gives 'A', and values above 0xFFFF wrap.
    PostInput(target, WM_SYSCHAR, static_cast<WPARAM>(AltCode & 0xFFFF), data);
    AltCodeTyped = false;
    AltCode = 0;
    return;
  }
  // Releases, and presses with Alt held, type nothing here; printable characters come through
  // TranslateText instead.
  if (!pressed || alt) return;
  // The control characters that the system's keyboards type.
  uint16_t ch = 0;
  // Ctrl with a letter gives 1..26, so Ctrl+C gives 3. Ctrl with Backspace, Tab, Return or Escape
  // types nothing.
  if (ctrl && vk >= 'A' && vk <= 'Z') ch = static_cast<uint16_t>(vk - 'A' + 1);
  else if (!ctrl && vk == VK_BACK) ch = 8;
  else if (!ctrl && vk == VK_TAB) ch = 9;
  else if (!ctrl && vk == VK_RETURN) ch = 13;
  else if (!ctrl && vk == VK_ESCAPE) ch = 27;
  if (ch) PostInput(target, WM_CHAR, ch, data);
}

void THostWindowSystem::TranslateText(const SDL_Event& event) {
  // Keypad digits typed with Alt held are an Alt code, not text.
  if (KeyDown[VK_MENU] && AltCodeTyped) return;
  HWND target = KeyTarget(WindowOfNativeId(event.text.windowID));
  if (!target || !AcceptsInput(target)) return;
  UnicodeString text = StdUtf8ToUnicode(event.text.text);
  // Each UTF-16 unit is posted as its own WM_CHAR, so a character beyond 0xFFFF arrives as two
  // surrogate messages, both carrying the last press's lParam.
  for (char16_t unit : text) PostInput(target, WM_CHAR, unit, LastKeyData);
}
