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

// Process priority classes (the Windows values the callers pass).
constexpr uint32_t NORMAL_PRIORITY_CLASS = 0x20;
constexpr uint32_t IDLE_PRIORITY_CLASS = 0x40;
constexpr uint32_t HIGH_PRIORITY_CLASS = 0x80;
constexpr uint32_t REALTIME_PRIORITY_CLASS = 0x100;
constexpr uint32_t BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
constexpr uint32_t ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;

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
  // Sets the priority class of the current process; false (with the last
  // error set) when the system refuses.
  bool (*SetPriorityClass)(uint32_t priorityClass) = nullptr;
  // The local date and time of the system clock.
  void (*GetLocalTime)(TSystemTime& time) = nullptr;
};

THostServices& HostServices();
