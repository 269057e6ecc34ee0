// Whether the keys the program gets are the person's: the window system's
// whole rule, kept from the display in one record. A window's first
// second counts from when the display showed it, a press in it counting
// for nothing (it may be meant for what was there before); a key in the
// keyboard's first second after it came may be meant for the program that
// had it; a window that waits for the person's click takes no keyboard
// until a press on it, or on its owner, after its first second, or until
// the person comes to the program through a window manager. Times are
// GetTimeMs. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/win/winWindowSystem.h"

class TPersonAtKeyboard {
 public:
  static constexpr int64_t FirstSecondMs = FirstSecondOnScreenMs;

  // The window is being shown, not yet on the screen; the display showed
  // it (its first second starts); it was hidden; it was destroyed.
  void Showing(HWND wnd);
  void Seen(HWND wnd, int64_t now);
  void Hidden(HWND wnd);
  void Forget(HWND wnd);
  // Whether the display has shown the window since it was last shown.
  bool WasSeen(HWND wnd) const;
  bool PastFirstSecond(HWND wnd, int64_t now) const;

  // The window waits for the person's click, owner being the window it
  // belongs to (a click on which ends the wait too), or waits no more.
  // managed: the window manager's managed windows as the wait begins.
  void SetWaits(HWND wnd, HWND owner, bool waits, std::vector<unsigned long> managed = {});
  bool Waits(HWND wnd) const;

  // The keyboard came to the program from another program's window: false
  // when the program had it already.
  bool KeyboardCame(int64_t now);
  // The keyboard went to another program's window.
  void KeyboardLeft();
  bool KeyboardHere() const { return Here; }
  // A key pressed in one of the program's windows.
  void KeyPressed(int64_t now);
  // A press of a mouse button on the top-level window top: the waiting
  // windows (top, or those it owns) whose wait it ends, those past their
  // first second; where none waits, a press on top after its first second
  // is the person's.
  std::vector<HWND> ButtonPressed(HWND top, int64_t now);
  // The keyboard came to window, or a window manager offered it, while
  // another program had it: the waits it ends when that was the person's
  // act (see the .cpp). managedNow asks the window manager's list.
  std::vector<HWND> MayHaveCome(HWND window, int64_t now,
                                const std::function<std::vector<unsigned long>()>& managedNow);
  // The waiting windows' waits end: the person came.
  void WaitsEnd(const std::vector<HWND>& windows);
  // The person pressed a key or a mouse button in the program since the
  // keyboard came.
  bool PersonHere() const { return Person; }

 private:
  struct TWindowState {
    int64_t SeenAt = 0;  // 0: not on the screen
    bool Waits = false;
    HWND Owner = 0;
  };
  const TWindowState* Find(HWND wnd) const;
  // The waiting windows past their first second: those of top (top, or
  // one it owns), or all (top 0); anyWaits: whether any of them waits.
  std::vector<HWND> WaitingPastFirstSecond(HWND top, int64_t now, bool& anyWaits) const;

  std::unordered_map<HWND, TWindowState> Windows;
  bool Here = false;  // the keyboard is in the program's windows
  int64_t CameAt = 0;
  bool Person = false;
  // The window manager's managed windows when a window began to wait: a
  // program closed since may have given the keyboard back to the program
  // by the window manager's choice.
  std::vector<unsigned long> ManagedWhenWaitBegan;
};
