// Process-wide services that the platform layer (platform/host) installs at
// start-up. Core code calls them without knowing the platform; until the
// platform installs its own, each entry is a harmless default.
#pragma once

struct THostServices {
  // Shows a document with the desktop's viewer, where a desktop exists.
  void (*OpenDocument)(const char* path) = nullptr;
};

THostServices& HostServices();
