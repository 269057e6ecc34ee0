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

struct TOSVersionInfoA;
struct TCPInfo;
enum class TWaitResult;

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
  // The operating-system version; false when the system does not tell.
  bool (*GetVersionEx)(TOSVersionInfoA& info) = nullptr;
  // The user's locale identifier; 0 when unknown.
  uint32_t (*GetThreadLocale)() = nullptr;
  // One system metric (SM_ index); 0 when unknown.
  int32_t (*GetSystemMetrics)(int32_t index) = nullptr;
  // Facts of a code page; false when it is unknown.
  bool (*GetCPInfo)(uint32_t codePage, TCPInfo& info) = nullptr;
  // Opens a mutex shared by every process that opens the same name, or
  // creates it owned by the caller; 0 on failure.
  THandle (*OpenNamedMutex)(const AnsiString& name) = nullptr;
  // Takes such a mutex without waiting: Signaled when it is (now) the
  // caller's, Abandoned when its owner died, Timeout when another process
  // owns it, Failed otherwise.
  TWaitResult (*TryTakeNamedMutex)(THandle mutex) = nullptr;
  // Loads a dynamic library; 0 (with the last error set) when it cannot.
  THandle (*LoadLibrary)(const UnicodeString& name) = nullptr;
  // A procedure of a loaded library; nil when there is none.
  void* (*GetProcAddress)(THandle module, const AnsiString& name) = nullptr;
  // The colour profile of the display: a file name or path; empty when
  // the display has none.
  UnicodeString (*GetDisplayColorProfile)() = nullptr;
  // The profile file of a standard colour space; empty when unknown.
  UnicodeString (*GetStandardColorSpaceProfile)(uint32_t colorSpace) = nullptr;
  // The system's folder of colour profiles; empty when there is none.
  UnicodeString (*GetColorDirectory)() = nullptr;
};

THostServices& HostServices();
