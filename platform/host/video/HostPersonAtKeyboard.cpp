#include "platform/host/video/HostPersonAtKeyboard.h"

#include <algorithm>

const TPersonAtKeyboard::TWindowState* TPersonAtKeyboard::Find(HWND wnd) const {
  auto found = Windows.find(wnd);
  return found == Windows.end() ? nullptr : &found->second;
}

void TPersonAtKeyboard::Showing(HWND wnd) { Windows[wnd].SeenAt = 0; }

void TPersonAtKeyboard::Seen(HWND wnd, int64_t now) {
  TWindowState& window = Windows[wnd];
  if (window.SeenAt == 0) window.SeenAt = std::max<int64_t>(now, 1);
}

void TPersonAtKeyboard::Hidden(HWND wnd) {
  if (auto found = Windows.find(wnd); found != Windows.end()) found->second.SeenAt = 0;
}

void TPersonAtKeyboard::Forget(HWND wnd) { Windows.erase(wnd); }

bool TPersonAtKeyboard::WasSeen(HWND wnd) const {
  const TWindowState* window = Find(wnd);
  return window && window->SeenAt > 0;
}

bool TPersonAtKeyboard::PastFirstSecond(HWND wnd, int64_t now) const {
  const TWindowState* window = Find(wnd);
  return window && window->SeenAt > 0 && now - window->SeenAt >= FirstSecondMs;
}

void TPersonAtKeyboard::SetWaits(HWND wnd, HWND owner, bool waits, std::vector<unsigned long> managed) {
  TWindowState& window = Windows[wnd];
  window.Waits = waits;
  window.Owner = owner;
  if (waits) ManagedWhenWaitBegan = std::move(managed);
}

bool TPersonAtKeyboard::Waits(HWND wnd) const {
  const TWindowState* window = Find(wnd);
  return window && window->Waits;
}

std::vector<HWND> TPersonAtKeyboard::WaitingPastFirstSecond(HWND top, int64_t now, bool& anyWaits) const {
  std::vector<HWND> waiting;
  anyWaits = false;
  for (const auto& [wnd, window] : Windows)
    if (window.Waits && (top == 0 || wnd == top || window.Owner == top)) {
      anyWaits = true;
      if (PastFirstSecond(wnd, now)) waiting.push_back(wnd);
    }
  return waiting;
}

bool TPersonAtKeyboard::KeyboardCame(int64_t now) {
  if (Here) return false;
  Here = true;
  CameAt = now;
  return true;
}

void TPersonAtKeyboard::KeyboardLeft() {
  Here = false;
  Person = false;
}

void TPersonAtKeyboard::KeyPressed(int64_t now) {
  // Keys while a window waits for a click are never the person's coming.
  bool anyWaits = false;
  WaitingPastFirstSecond(0, now, anyWaits);
  if (Here && now - CameAt >= FirstSecondMs && !anyWaits) Person = true;
}

std::vector<HWND> TPersonAtKeyboard::ButtonPressed(HWND top, int64_t now) {
  bool anyWaits = false;
  std::vector<HWND> waiting = WaitingPastFirstSecond(top, now, anyWaits);
  if (!anyWaits && PastFirstSecond(top, now)) Person = true;
  return waiting;
}

std::vector<HWND> TPersonAtKeyboard::MayHaveCome(HWND window, int64_t now,
                                                 const std::function<std::vector<unsigned long>()>& managedNow) {
  // The window manager focuses a window it maps, and hands the keyboard on
  // to another when a program closes: neither is the person coming to the
  // program. Their key of the window manager's (Alt+Tab) or click on a
  // title bar is, once a box waits: the keyboard then comes (or, for a box
  // that takes no input, is offered) to a window past its first second,
  // the waiting boxes past theirs, with every program that was there when
  // the box began to wait still there. Without a window manager that lists
  // its windows that cannot be told: only a click ends the wait.
  if (ManagedWhenWaitBegan.empty() || !PastFirstSecond(window, now)) return {};
  bool anyWaits = false;
  std::vector<HWND> waiting = WaitingPastFirstSecond(0, now, anyWaits);
  if (waiting.empty()) return {};
  const std::vector<unsigned long> managed = managedNow();
  for (unsigned long before : ManagedWhenWaitBegan)
    if (std::find(managed.begin(), managed.end(), before) == managed.end()) return {};
  return waiting;
}

void TPersonAtKeyboard::WaitsEnd(const std::vector<HWND>& windows) {
  Person = true;
  for (HWND wnd : windows)
    if (auto found = Windows.find(wnd); found != Windows.end()) found->second.Waits = false;
}
