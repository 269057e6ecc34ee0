// What a scope must undo however it is left (return or exception): a value
// put back, a pass ended, a target handed back. One small RAII object in
// place of a local struct with a destructor for each case.
//
//   auto back = RestoreAtEnd(Drawer->EyePoint);            // saved; put back
//   auto scale = RestoreAtEnd(Options.Scale, 2);           // saved, set; put back
//   TAtScopeEnd detach([&] { Filter->DetachEffecter(); });
#pragma once

#include <utility>

// Runs Action once when it goes out of scope. The action must not throw
// (it runs in a destructor, maybe while an exception is on its way).
template <class F>
class [[nodiscard]] TAtScopeEnd {
 public:
  explicit TAtScopeEnd(F action) : Action(std::move(action)) {}
  ~TAtScopeEnd() { Action(); }
  TAtScopeEnd(const TAtScopeEnd&) = delete;
  TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

 private:
  F Action;
};

// Saves place's value and puts it back at scope end.
template <class T>
[[nodiscard]] auto RestoreAtEnd(T& place) {
  return TAtScopeEnd([&place, saved = place]() mutable { place = std::move(saved); });
}

// Saves place's value, sets it to value for the scope and puts the saved
// one back at scope end.
template <class T, class V>
[[nodiscard]] auto RestoreAtEnd(T& place, V&& value) {
  T saved = std::exchange(place, std::forward<V>(value));
  return TAtScopeEnd([&place, saved = std::move(saved)]() mutable { place = std::move(saved); });
}
