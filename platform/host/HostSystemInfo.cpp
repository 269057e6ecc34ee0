/*
 * Answers the core's system-information queries on Linux: a fixed version record, a locale
 * identifier taken from the locale variables through a table of language codes, one single-byte
 * code page, colour paths, and process counters read with getrusage. THostSystemInfo sends each
 * call to a helper in the anonymous namespace. InitHostSystemInfo installs one static instance as
 * SystemInfoAPIClass and DoneHostSystemInfo removes it.
 */
#include "platform/host/HostSystemInfo.h"

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/SystemInfoAPI.h"
#include "core/kvUTF8.h"
#include "core/sxSysInfo.h"
#include "platform/host/HostColorSystem.h"
#include "platform/host/HostLocale.h"

namespace {
// A row pairs the language code that starts a locale name with the low bits of its identifier; nb
// and no map to the same value.
struct TLanguage {
  const char* Code;
  uint16_t PrimaryId;
};
// ISO 639-1 codes and the primary language identifiers of the system.
const TLanguage Languages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14},
    {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C},
    {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23},
    {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29}, {"vi", 0x2A}, {"hy", 0x2B},
    {"eu", 0x2D}, {"mk", 0x2F}, {"ka", 0x37}, {"hi", 0x39}, {"ms", 0x3E}, {"kk", 0x3F},
};
// Shifted to bit 10 and up of the identifier, above the primary language.
constexpr uint32_t SUBLANG_DEFAULT = 1;

bool GetHostVersion(TOSVersionInfoA& info) {
  info = TOSVersionInfoA();
  info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  info.dwMajorVersion = 10;
  info.dwMinorVersion = 0;
  return true;
}

uint32_t GetHostLocaleId() {
  // The first non-empty variable wins, so LC_ALL overrides LC_CTYPE, which overrides LANG. With
  // none set the identifier is 0.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LocaleIdOfName(value);
  }
  return 0;
}

// The ANSI code page is single-byte, and no script needs the system's
// double-byte or right-to-left switches.
int32_t GetHostSystemMetrics(int32_t) { return 0; }

bool GetHostCPInfo(uint32_t codePage, TCPInfo& info) {
  // Only the ANSI code page is described, with a zeroed record; any other code page fails.
  if (codePage != AnsiCodePage) return false;
  info = TCPInfo();
  return true;
}

class THostSystemInfo final : public TSystemInfoAPI {
 public:
  void GetLocalTime(TSystemTime& time) override { GetHostLocalTime(time); }
  bool GetVersionEx(TOSVersionInfoA& info) override { return GetHostVersion(info); }
  uint32_t GetThreadLocale() override { return GetHostLocaleId(); }
  int32_t GetSystemMetrics(int32_t index) override { return GetHostSystemMetrics(index); }
  bool GetCPInfo(uint32_t codePage, TCPInfo& info) override { return GetHostCPInfo(codePage, info); }
  // No service of the desktop tells programs the display's profile or the
  // standard colour spaces' files.
  UnicodeString GetDisplayColorProfile() override { return UnicodeString(); }
  UnicodeString GetStandardColorSpaceProfile(uint32_t) override { return UnicodeString(); }
  UnicodeString GetColorDirectory() override { return HostColorDirectory(); }
  int64_t GetPageFaults() override {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    // Minor and major faults are added together; -1 tells a failed getrusage apart from zero
    // faults.
    return int64_t(usage.ru_minflt) + int64_t(usage.ru_majflt);
  }
  bool GetProcessTimes(double& userSeconds, double& systemSeconds) override {
    rusage usage{};
    userSeconds = systemSeconds = 0;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
    userSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
    systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    return true;
  }
};
}  // namespace

uint32_t LocaleIdOfName(const char* localeName) {
  std::string name(localeName ? localeName : "");
  // Chinese keeps its region: it tells simplified from traditional writing.
  const std::string region = name.substr(0, name.find_first_of(".@"));
  if (region == "zh_TW") return 0x0404;
  if (region == "zh_HK") return 0x0C04;
  if (region == "zh_MO") return 0x1404;
  if (region == "zh_SG") return 0x1004;
  if (region == "zh" || region.starts_with("zh_")) return 0x0804;
  // Other languages keep only the code before the region: pt_BR.UTF-8 gives pt, so (1 << 10) |
  // 0x16 = 0x0416. C and POSIX match no row and give 0.
  name = name.substr(0, name.find_first_of("_.@"));
  for (const TLanguage& language : Languages)
    if (name == language.Code) return (SUBLANG_DEFAULT << 10) | language.PrimaryId;
  return 0;
}

void InitHostSystemInfo() {
  static THostSystemInfo info;
  SystemInfoAPIClass = &info;
}

void DoneHostSystemInfo() { SystemInfoAPIClass = nullptr; }
