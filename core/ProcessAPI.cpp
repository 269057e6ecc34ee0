/*
 * Holds the installed process implementation and the default returned while ProcessAPIClass is
 * nil. The default keeps the base's CloseNamedMutex and UsableProcessorCount, which do nothing and
 * answer 0.
 */
#include "core/ProcessAPI.h"

#include "core/SysLock.h"
#include "core/sxExceptions.h"

TProcessAPI* ProcessAPIClass = nullptr;

namespace {
// A system without threads to name, priorities, environment, libraries or
// named mutexes.
class TNoProcessAPI final : public TProcessAPI {
 public:
  int64_t CurrentThreadId() override { return 0; }
  bool SetThreadPriority(int64_t, int32_t) override { return false; }
  // Reports success, as if the class had been set.
  bool SetPriorityClass(uint32_t) override { return true; }
  bool GetEnvironmentVariable(UnicodeStringView, UnicodeString&) override { return false; }
  THandle LoadLibrary(const UnicodeString&) override {
    // A last error is set for callers that read it after the 0 handle.
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  void* GetProcAddress(THandle, const AnsiString&) override { return nullptr; }
  THandle OpenNamedMutex(const AnsiString&) override { return 0; }
  TWaitResult TryTakeNamedMutex(THandle) override { return TWaitResult::Failed; }
};
}  // namespace

TProcessAPI& ProcessAPI() {
  static TNoProcessAPI none;
  TProcessAPI* api = ProcessAPIClass;
  return api ? *api : none;
}
