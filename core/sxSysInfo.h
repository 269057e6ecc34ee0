// Facts about the machine read at start-up: the operating-system version
// record, the version code other units compare against, and the locale
// facts (language, right-to-left and double-byte support, lead bytes).
#pragma once

#include <bitset>
#include <cstdint>

#include "core/sxTypes.h"

// What the system's version query fills.
struct TOSVersionInfoA {
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;
  uint32_t dwPlatformId = 0;
  char szCSDVersion[128] = {};
};

// A code page's facts: pairs of lead-byte ranges, ended by a 0, 0 pair.
struct TCPInfo {
  uint32_t MaxCharSize = 1;
  uint8_t DefaultChar[2] = {'?', 0};
  uint8_t LeadByte[12] = {};
};

// GetSystemMetrics indexes asked here.
constexpr int32_t SM_DBCSENABLED = 42;
constexpr int32_t SM_MIDEASTENABLED = 74;

constexpr int32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr int32_t VER_PLATFORM_WIN32_NT = 2;

// The version record, zero until filled at unit start (and when the system
// does not tell).
struct TOSVersion {
  int32_t PlatformId = 0;
  int32_t MajorVersion = 0;
  int32_t MinorVersion = 0;
  int32_t BuildNumber = 0;  // low 16 bits only on the Windows 9x family
  AnsiString CSDVersion;    // the service-pack text, at most 127 characters
};
extern TOSVersion OSVersion;

// Version codes.
enum : int32_t {
  wvUnknown = 0,
  wv95 = 1,  // and NT 4.0
  wv98 = 3,
  wv98SE = 4,
  wvME = 5,
  wvNT3 = 6,
  wv2000 = 7,
  wvXP = 8,
  wv2003 = 9,
  wvVista = 10,
  wv7 = 11,
  wv8 = 12,
  wvLater = 13,
};
// The version code of a version record's numbers.
int32_t WindowsVersionCode(int32_t major, int32_t minor, const AnsiString& csdVersion);
// The code worked out at unit start.
int32_t GetWindowsVersion();

struct TSystemLocaleInfo {
  int32_t LocaleId = 1033;
  int32_t PrimaryLanguage = 9;
  int32_t SubLanguage = 1;
  bool FarEast = false;     // double-byte character sets enabled
  bool MiddleEast = false;  // right-to-left languages enabled
  std::bitset<256> LeadBytes;
};
void GetSystemLocaleInfo(TSystemLocaleInfo& info);

// Unit start: fills OSVersion and the version code.
void InitSysInfo();
