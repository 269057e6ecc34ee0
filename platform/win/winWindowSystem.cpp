#include "platform/win/winWindowSystem.h"

namespace {
TRef<TWindowSystem>& Current() {
  static TRef<TWindowSystem> system;
  return system;
}
}  // namespace

TWindowSystem* WindowSystem() { return Current().get(); }

void SetWindowSystem(TRef<TWindowSystem> system) { Current() = std::move(system); }
