// The process's platform contract: threads and their priorities, the
// process priority class, environment variables, dynamic libraries and
// named mutexes shared between processes. The platform layer installs its
// implementation at start (HostBaseUnits); until then, and when it is
// removed again, a stand-in gives the answers of a system without these
// services.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// Process priority classes (the Windows values the callers pass).
constexpr uint32_t NORMAL_PRIORITY_CLASS = 0x20;
constexpr uint32_t IDLE_PRIORITY_CLASS = 0x40;
constexpr uint32_t HIGH_PRIORITY_CLASS = 0x80;
constexpr uint32_t REALTIME_PRIORITY_CLASS = 0x100;
constexpr uint32_t BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
constexpr uint32_t ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;

enum class TWaitResult;

class TProcessAPI {
 public:
  virtual ~TProcessAPI() = default;

  // The calling thread's system identifier; 0 when unknown.
  virtual int64_t CurrentThreadId() = 0;
  // Gives a thread the system's priority (-15..15, 0 normal); false when
  // refused.
  virtual bool SetThreadPriority(int64_t threadId, int32_t priority) = 0;
  // Sets the priority class of the current process; false (with the last
  // error set) when the system refuses.
  virtual bool SetPriorityClass(uint32_t priorityClass) = 0;
  // The value of an environment variable, its name compared without regard
  // to case as the system does; false when it is not defined.
  virtual bool GetEnvironmentVariable(UnicodeStringView name, UnicodeString& value) = 0;
  // Loads a dynamic library; 0 (with the last error set) when it cannot.
  virtual THandle LoadLibrary(const UnicodeString& name) = 0;
  // A procedure of a loaded library; nil when there is none.
  virtual void* GetProcAddress(THandle module, const AnsiString& name) = 0;
  // Opens a mutex shared by every process that opens the same name, or
  // creates it owned by the caller; 0 on failure.
  virtual THandle OpenNamedMutex(const AnsiString& name) = 0;
  // Takes such a mutex without waiting: Signaled when it is (now) the
  // caller's, Abandoned when its owner died, Timeout when another process
  // owns it, Failed otherwise.
  virtual TWaitResult TryTakeNamedMutex(THandle mutex) = 0;
  // Gives such a mutex up at the process's end; what the system kept for
  // an owned one (a lock file) goes with it. The handle is invalid after.
  virtual void CloseNamedMutex(THandle) {}
  // The processors the process may run on (its affinity), which a machine
  // shared with other work or a pinned process keeps below its count; 0
  // when unknown.
  virtual int32_t UsableProcessorCount() { return 0; }
};

// The installed implementation (not owned; the platform keeps it alive);
// nil stands for the stand-in.
extern TProcessAPI* ProcessAPIClass;
// ProcessAPIClass, or the stand-in while none is installed.
TProcessAPI& ProcessAPI();
