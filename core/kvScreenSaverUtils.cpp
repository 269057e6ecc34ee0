#include "core/kvScreenSaverUtils.h"

#include <mutex>

namespace {
std::mutex Guard;
TRef<TScreenSaverUtils> Current;
}  // namespace

TScreenSaverUtils* GetScreenSaverUtils() {
  std::lock_guard lock(Guard);
  if (!Current) Current = New<TScreenSaverUtils>();
  return Current.get();
}

void SetScreenSaverUtils(TRef<TScreenSaverUtils> utils) {
  TRef<TScreenSaverUtils> old;
  {
    std::lock_guard lock(Guard);
    old = std::move(Current);
    Current = std::move(utils);
  }
  // Freed outside the lock: its clean-up may ask for the service again.
  old.reset();
}

void DoneScreenSaverUtils() { SetScreenSaverUtils(nullptr); }
