/*
 * Implements the core's TProcessAPI on Linux by forwarding each call unchanged to a host function,
 * with no state of its own. InitHostProcess publishes one instance through ProcessAPIClass, and
 * DoneHostProcess clears that pointer again.
 */
#include "platform/host/HostProcess.h"

#include "core/ProcessAPI.h"
#include "platform/host/HostDynLib.h"
#include "platform/host/HostEnvironment.h"
#include "platform/host/HostInstanceLock.h"
#include "platform/host/HostPriority.h"
#include "platform/host/HostThreads.h"

namespace {
class THostProcess final : public TProcessAPI {
 public:
  int64_t CurrentThreadId() override { return CurrentSystemThreadId(); }
  bool SetThreadPriority(int64_t threadId, int32_t priority) override {
    return SetSystemThreadPriority(threadId, priority);
  }
  bool SetPriorityClass(uint32_t priorityClass) override { return SetProcessPriorityClass(priorityClass); }
  bool GetEnvironmentVariable(UnicodeStringView name, UnicodeString& value) override {
    return GetHostEnvironmentVariable(name, value);
  }
  THandle LoadLibrary(const UnicodeString& name) override { return LoadHostLibrary(name); }
  void* GetProcAddress(THandle module, const AnsiString& name) override { return GetHostProcAddress(module, name); }
  THandle OpenNamedMutex(const AnsiString& name) override { return OpenHostNamedMutex(name); }
  TWaitResult TryTakeNamedMutex(THandle mutex) override { return TryTakeHostNamedMutex(mutex); }
  void CloseNamedMutex(THandle mutex) override { CloseHostNamedMutex(mutex); }
  int32_t UsableProcessorCount() override { return AllowedCoreCount(); }
};
}  // namespace

void InitHostProcess() {
  // The function-local static lives until the process exits. Clearing ProcessAPIClass leaves it
  // intact, and calling InitHostProcess again reuses the same object.
  static THostProcess process;
  ProcessAPIClass = &process;
}

void DoneHostProcess() { ProcessAPIClass = nullptr; }
