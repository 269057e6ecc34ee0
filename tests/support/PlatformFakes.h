// Stand-ins for the platform contracts of the core: each installs itself
// for its lifetime, forwards every call to the implementation it replaced
// and puts that one back when it goes. A test derives one and overrides
// only what it fakes.
#pragma once

#include "core/ProcessAPI.h"
#include "core/ShellAPI.h"
#include "core/SystemInfoAPI.h"
#include "core/kvTimer2.h"

// Installs an implementation into a contract's slot and restores the
// previous one.
template <class TAPI>
class TInstalledAPI {
 public:
  // Taking Saved from the slot before writing api lets fakes nest: each one, on going, puts back
  // exactly the implementation it displaced, so nested fakes must end in the reverse order of
  // their start, as locals in one scope do.
  TInstalledAPI(TAPI*& slot, TAPI* api) : Slot(slot), Saved(slot) { Slot = api; }
  ~TInstalledAPI() { Slot = Saved; }
  // Copying is deleted because two owners of one Saved would each write it back, and the later
  // restore would undo whatever was installed in between.
  TInstalledAPI(const TInstalledAPI&) = delete;
  TInstalledAPI& operator=(const TInstalledAPI&) = delete;

 private:
  // A reference to the contract's own pointer, so every caller of the contract sees the change at
  // once; the slot must outlive this object.
  TAPI*& Slot;
  TAPI* Saved;
};

// Each override hands the call to Next unchanged, so a derived test fake changes only the calls it
// overrides and the rest behave as before it was made.
class TFakeProcessAPI : public TProcessAPI {
 public:
  int64_t CurrentThreadId() override { return Next.CurrentThreadId(); }
  bool SetThreadPriority(int64_t threadId, int32_t priority) override {
    return Next.SetThreadPriority(threadId, priority);
  }
  bool SetPriorityClass(uint32_t priorityClass) override { return Next.SetPriorityClass(priorityClass); }
  bool GetEnvironmentVariable(UnicodeStringView name, UnicodeString& value) override {
    return Next.GetEnvironmentVariable(name, value);
  }
  THandle LoadLibrary(const UnicodeString& name) override { return Next.LoadLibrary(name); }
  void* GetProcAddress(THandle module, const AnsiString& name) override { return Next.GetProcAddress(module, name); }
  THandle OpenNamedMutex(const AnsiString& name) override { return Next.OpenNamedMutex(name); }
  TWaitResult TryTakeNamedMutex(THandle mutex) override { return Next.TryTakeNamedMutex(mutex); }
  int32_t UsableProcessorCount() override { return Next.UsableProcessorCount(); }

 protected:
  // Members are initialised in declaration order, so this reference is taken before Installed puts
  // this object in the slot and still names the implementation being replaced.
  TProcessAPI& Next = ProcessAPI();

 private:
  // Declared last, so it is the first member destroyed and the slot is restored before Next and
  // the rest go.
  TInstalledAPI<TProcessAPI> Installed{ProcessAPIClass, this};
};

class TFakeSystemInfoAPI : public TSystemInfoAPI {
 public:
  void GetLocalTime(TSystemTime& time) override { Next.GetLocalTime(time); }
  bool GetVersionEx(TOSVersionInfoA& info) override { return Next.GetVersionEx(info); }
  uint32_t GetThreadLocale() override { return Next.GetThreadLocale(); }
  int32_t GetSystemMetrics(int32_t index) override { return Next.GetSystemMetrics(index); }
  bool GetCPInfo(uint32_t codePage, TCPInfo& info) override { return Next.GetCPInfo(codePage, info); }
  UnicodeString GetDisplayColorProfile() override { return Next.GetDisplayColorProfile(); }
  UnicodeString GetStandardColorSpaceProfile(uint32_t colorSpace) override {
    return Next.GetStandardColorSpaceProfile(colorSpace);
  }
  UnicodeString GetColorDirectory() override { return Next.GetColorDirectory(); }

 protected:
  // As in the process fake, this precedes Installed and so is taken before this object is
  // installed.
  TSystemInfoAPI& Next = SystemInfoAPI();

 private:
  TInstalledAPI<TSystemInfoAPI> Installed{SystemInfoAPIClass, this};
};

class TFakeShellAPI : public TShellAPI {
 public:
  UnicodeString GetSpecialFolderPath(int32_t csidl) override { return Next.GetSpecialFolderPath(csidl); }
  void OpenDocument(const UnicodeString& path) override { Next.OpenDocument(path); }
  int32_t ShellExecute(const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                       const UnicodeString& folder, int32_t showCommand) override {
    return Next.ShellExecute(verb, file, parameters, folder, showCommand);
  }
  UnicodeString FindProgram(const UnicodeString& file, const UnicodeString& folder) override {
    return Next.FindProgram(file, folder);
  }
  int32_t ProbeExecute(const UnicodeString& file, const UnicodeString& folder, UnicodeString& program) override {
    return Next.ProbeExecute(file, folder, program);
  }
  TProgramFile ExamineFile(const UnicodeString& file, const UnicodeString& folder) override {
    return Next.ExamineFile(file, folder);
  }

 protected:
  TShellAPI& Next = ShellAPI();

 private:
  TInstalledAPI<TShellAPI> Installed{ShellAPIClass, this};
};

// The platform's timers made by a function of the test (null makes none).
class TFakeTimerAPI : public TPlatformTimerAPI {
 public:
  // Unlike the other fakes it forwards nothing; the replaced timer implementation is only kept by
  // Installed and returns when this object goes.
  explicit TFakeTimerAPI(TRef<TCustomTimer> (*make)()) : Make(make) {}
  TRef<TCustomTimer> CreateTimer() override { return Make ? Make() : nullptr; }

  // Public, so a test can swap or clear the maker while the fake stays installed; each CreateTimer
  // call reads it afresh.
  TRef<TCustomTimer> (*Make)() = nullptr;

 private:
  TInstalledAPI<TPlatformTimerAPI> Installed{PlatformTimerAPIClass, this};
};
