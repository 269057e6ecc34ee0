// Process-wide services that the platform layer (platform/host) installs at
// start-up. Core code calls them without knowing the platform; until the
// platform installs its own, each entry is a harmless default.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// Shell special folders the system asks for.
constexpr int32_t CSIDL_APPDATA = 26;
constexpr int32_t CSIDL_LOCAL_APPDATA = 28;
constexpr int32_t CSIDL_COMMON_APPDATA = 35;
constexpr int32_t CSIDL_WINDOWS = 36;

struct THostServices {
  // Shows a document with the desktop's viewer, where a desktop exists.
  void (*OpenDocument)(const char* path) = nullptr;
  // The calling thread's system identifier; 0 when unknown.
  int64_t (*CurrentThreadId)() = nullptr;
  // Gives a thread the system's priority (-15..15, 0 normal); false when
  // refused.
  bool (*SetThreadPriority)(int64_t threadId, int32_t priority) = nullptr;
  // The value of an environment variable, its name compared without regard
  // to case as the system does; false when it is not defined.
  bool (*GetEnvironmentVariable)(UnicodeStringView name, UnicodeString& value) = nullptr;
  // The folder of a shell special folder (CSIDL number) in the system's
  // form; empty when the platform has no such folder.
  UnicodeString (*GetSpecialFolderPath)(int32_t csidl) = nullptr;
  // The target of a symbolic link as a full path in the system's form;
  // false when the path is no link.
  bool (*GetLinkTarget)(const UnicodeString& path, UnicodeString& target) = nullptr;
};

THostServices& HostServices();
