// Process-wide services that the platform layer (platform/host) installs at
// start-up. Core code calls them without knowing the platform; until the
// platform installs its own, each entry is a harmless default.
#pragma once

#include <cstdint>

struct THostServices {
  // Shows a document with the desktop's viewer, where a desktop exists.
  void (*OpenDocument)(const char* path) = nullptr;
  // The calling thread's system identifier; 0 when unknown.
  int64_t (*CurrentThreadId)() = nullptr;
  // Gives a thread the system's priority (-15..15, 0 normal); false when
  // refused.
  bool (*SetThreadPriority)(int64_t threadId, int32_t priority) = nullptr;
};

THostServices& HostServices();
