/*
 * Holds the installed window system and hands it out, asserting that one is installed.
 */
#include "platform/win/winWindowSystem.h"

#include "core/sxExceptions.h"

TWindowSystem* WindowSystemClass = nullptr;

TWindowSystem& WindowSystem() {
  TWindowSystem* system = WindowSystemClass;
  Assert(system != nullptr, u"No window system installed", "winWindowSystem", 1);
  return *system;
}
