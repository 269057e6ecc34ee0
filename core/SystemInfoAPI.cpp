#include "core/SystemInfoAPI.h"

TSystemInfoAPI* SystemInfoAPIClass = nullptr;

namespace {
class TNoSystemInfoAPI final : public TSystemInfoAPI {
 public:
  // Without a clock the date stays at its zero record.
  void GetLocalTime(TSystemTime& time) override { time = TSystemTime(); }
  // GetPageFaults and GetProcessTimes keep the base defaults of -1 and false.
  bool GetVersionEx(TOSVersionInfoA&) override { return false; }
  uint32_t GetThreadLocale() override { return 0; }
  int32_t GetSystemMetrics(int32_t) override { return 0; }
  bool GetCPInfo(uint32_t, TCPInfo&) override { return false; }
  UnicodeString GetDisplayColorProfile() override { return UnicodeString(); }
  UnicodeString GetStandardColorSpaceProfile(uint32_t) override { return UnicodeString(); }
  UnicodeString GetColorDirectory() override { return UnicodeString(); }
};
}  // namespace

TSystemInfoAPI& SystemInfoAPI() {
  static TNoSystemInfoAPI none;
  // The pointer is read once, so the test and the return see the same value.
  TSystemInfoAPI* api = SystemInfoAPIClass;
  return api ? *api : none;
}
