// SDL events: the pump, and each event handed to the window, input or
// clipboard code that turns it into messages.
#include "platform/host/video/HostWindowSystem.h"

#include <SDL.h>

#include "core/kvTimer2.h"
#include "platform/host/video/HostClipboard.h"
#include "platform/host/video/HostEarlyKeys.h"
#include "platform/host/video/HostFocus.h"
#include "platform/host/video/HostWindowData.h"

// SDL events

void THostWindowSystem::PumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) TranslateEvent(event);
}

void THostWindowSystem::TranslateWindowEvent(const SDL_Event& event) {
  HWND wnd = WindowOfNativeId(event.window.windowID);
  TWindow* window = Find(wnd);
  if (!window || window->Destroying) return;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_EXPOSED:
      NoteExposed(*window);
      InvalidateRect(wnd, nullptr, false);
      // Shown now: the keys it asked for before.
      if (window->FocusWanted && Active == wnd) window->FocusWanted = !FocusWhenShown(window->Native);
      break;
    // Another screen may show the window from another buffer: it paints anew.
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: InvalidateRect(wnd, nullptr, false); break;
    case SDL_WINDOWEVENT_MOVED: {
      if (window->Minimized || (window->Rect.Left == event.window.data1 && window->Rect.Top == event.window.data2))
        break;
      TRect rect = window->Rect;
      rect = {event.window.data1, event.window.data2, event.window.data1 + rect.Width(),
              event.window.data2 + rect.Height()};
      window->Rect = rect;
      if (!window->Maximized) window->NormalRect = rect;
      SendPosChanged(*window, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      if (window->Minimized || (window->Rect.Width() == event.window.data1 && window->Rect.Height() == event.window.data2))
        break;
      window->Rect.Right = window->Rect.Left + event.window.data1;
      window->Rect.Bottom = window->Rect.Top + event.window.data2;
      if (!window->Maximized) window->NormalRect = window->Rect;
      SendPosChanged(*window, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(wnd, nullptr, true);
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
      if (!window->Minimized) {
        window->RestoreToMax = window->Maximized;
        window->Minimized = true;
        window->Maximized = false;
        SendPosChanged(*window, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      if (!window->Maximized) {
        window->Maximized = true;
        window->Minimized = false;
        SendPosChanged(*window, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    case SDL_WINDOWEVENT_RESTORED:
      if (window->Minimized || window->Maximized) {
        window->Maximized = window->Minimized && window->RestoreToMax;
        window->Minimized = false;
        SendPosChanged(*window, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      // Off X the display's own events tell nothing: SDL's, late and
      // merged, stand in.
      if (!DisplayEventsWatched) KeyboardCame(*window);
      window->FocusWanted = false;
      window->KeysWithheld = false;
      // A window manager may give the keys to a window its box disables
      // (the owner, focused again after an Alt+Tab): they are the box's, as
      // a click on such a window brings its box. Left where they came, no
      // window would take them.
      if (AcceptsInput(wnd))
        SetActiveWindow(wnd);
      else if (HWND box = OwnedWindowTakingInput(wnd))
        SetActiveWindow(box);
      // An Escape typed at the screen before the program had a window is
      // the window's now: it ends the show once the window comes.
      for (int32_t n = TakeEscapesBeforeTheWindow(); n > 0; --n) {
        InjectKey(VK_ESCAPE, true);
        InjectKey(VK_ESCAPE, false);
      }
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (!DisplayEventsWatched && !SDL_GetKeyboardFocus()) Person.KeyboardLeft();
      if (Capture) ReleaseCapture();
      Deactivate(wnd, 0);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      // Also under a box that disabled it: the close ends the box there.
      SendMessage(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    default: break;
  }
}

void THostWindowSystem::TranslateDisplayEvent(const SDL_Event& event) {
  unsigned long xwindow = 0;
  const TWindowNews news = event.syswm.msg ? WindowNewsOf(*event.syswm.msg, xwindow) : TWindowNews::Nothing;
  if (news == TWindowNews::Nothing) return;
  TWindow* window = nullptr;
  {
    std::lock_guard guard(TableLock);
    for (auto& entry : Windows)
      if (entry.second->Native && !entry.second->Destroying && IsXWindow(entry.second->Native, xwindow)) {
        window = entry.second.get();
        break;
      }
  }
  if (!window) return;
  switch (news) {
    case TWindowNews::Unmapped: Person.Hidden(window->Handle); break;
    case TWindowNews::KeyboardIn: KeyboardCame(*window); break;
    case TWindowNews::FocusOffered:
      if (!Person.KeyboardHere()) PersonMayHaveCome(*window);
      break;
    // Whether it went to another program or to a window of this one.
    case TWindowNews::KeyboardOut: KeyboardMayHaveLeft(); break;
    default: break;
  }
}

void THostWindowSystem::NoteExposed(TWindow& window) {
  // SDL may expose a window it has not mapped yet; the server's exposure
  // comes again once it shows the window.
  if (DisplayEventsWatched && window.Visible && window.Native && !Person.WasSeen(window.Handle) &&
      IsShownByDisplay(window.Native))
    Person.Seen(window.Handle, GetTimeMs());
}

void THostWindowSystem::TranslateEvent(const SDL_Event& event) {
  if (WakeEventType != 0 && event.type == WakeEventType) {
    if (WakePending) WakePending->store(false);
    return;
  }
  switch (event.type) {
    case SDL_MOUSEMOTION: TranslateMouseMotion(event); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: TranslateMouseButton(event); break;
    case SDL_MOUSEWHEEL: TranslateWheel(event); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: TranslateKey(event); break;
    case SDL_TEXTINPUT: TranslateText(event); break;
    case SDL_WINDOWEVENT: TranslateWindowEvent(event); break;
    case SDL_SYSWMEVENT: TranslateDisplayEvent(event); break;
    case SDL_CLIPBOARDUPDATE:
      // The clipboard's sequence number moves before anyone is told.
      HostClipboardUpdated();
      for (HWND listener : std::vector<HWND>(ClipboardListeners)) PostMessage(listener, WM_CLIPBOARDUPDATE, 0, 0);
      break;
    default: break;
  }
}
