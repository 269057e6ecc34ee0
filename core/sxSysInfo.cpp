/*
 * Reads the system's version record once, in InitSysInfo, into OSVersion, and turns its numbers
 * into the version code that GetWindowsVersion returns. Until InitSysInfo runs, the code is
 * wvUnknown. GetSystemLocaleInfo builds a fresh record on each call from the thread locale, the
 * system metrics and the lead-byte ranges of the ANSI code page.
 */
#include "core/sxSysInfo.h"

#include <cstring>

#include "core/SystemInfoAPI.h"
#include "core/kvUTF8.h"

TOSVersion OSVersion;

namespace {
int32_t WindowsVersion = wvUnknown;
}

// Example: major 4, minor 10 and service text "A" give wv98SE; major 6 with minor 3, or any major
// of 7 or more, falls through to wvLater.
int32_t WindowsVersionCode(int32_t major, int32_t minor, const AnsiString& csdVersion) {
  if (major <= 2) return wvUnknown;
  if (major == 3) return wvNT3;
  if (major == 4) {
    if (minor < 10) return wv95;
    if (minor < 90) return csdVersion == "A" ? wv98SE : wv98;
    return wvME;
  }
  if (major == 5) return minor == 0 ? wv2000 : minor == 1 ? wvXP : wv2003;
  if (major == 6 && minor <= 2) return minor == 0 ? wvVista : minor == 1 ? wv7 : wv8;
  return wvLater;
}

int32_t GetWindowsVersion() { return WindowsVersion; }

void GetSystemLocaleInfo(TSystemLocaleInfo& info) {
  // The record is reset first, so a zero locale id keeps the defaults 1033, 9 and 1.
  info = TSystemLocaleInfo();
  TSystemInfoAPI& host = SystemInfoAPI();
  uint32_t id = host.GetThreadLocale();
  if (id != 0) {
    info.LocaleId = static_cast<int32_t>(id);
    if ((id & 0xFFFF) != 0) {
      // The low 10 bits are the primary language and the next 6 bits the sublanguage: 0x409 (1033)
      // gives 9 and 1.
      info.PrimaryLanguage = static_cast<int32_t>(id & 0x3FF);
      info.SubLanguage = static_cast<int32_t>((id >> 10) & 0x3F);
    }
  }
  // NT-family systems past major version 4 count as right-to-left enabled without asking the
  // metric.
  if (OSVersion.MajorVersion > 4 && OSVersion.PlatformId == VER_PLATFORM_WIN32_NT)
    info.MiddleEast = true;
  else
    info.MiddleEast = host.GetSystemMetrics(SM_MIDEASTENABLED) != 0;
  info.FarEast = host.GetSystemMetrics(SM_DBCSENABLED) != 0;
  TCPInfo codePage;
  if (info.FarEast && host.GetCPInfo(AnsiCodePage, codePage))
    for (int pair = 0; pair < 6; ++pair) {
      uint8_t first = codePage.LeadByte[2 * pair], last = codePage.LeadByte[2 * pair + 1];
      // Each range is inclusive, and a 0, 0 pair ends the list before the sixth pair.
      if (first == 0 && last == 0) break;
      for (int b = first; b <= last; ++b) info.LeadBytes.set(static_cast<size_t>(b));
    }
}

void InitSysInfo() {
  OSVersion = TOSVersion();
  TOSVersionInfoA version;
  if (SystemInfoAPI().GetVersionEx(version)) {
    OSVersion.PlatformId = static_cast<int32_t>(version.dwPlatformId);
    OSVersion.MajorVersion = static_cast<int32_t>(version.dwMajorVersion);
    OSVersion.MinorVersion = static_cast<int32_t>(version.dwMinorVersion);
    OSVersion.BuildNumber = static_cast<int32_t>(OSVersion.PlatformId == VER_PLATFORM_WIN32_WINDOWS
                                                     ? version.dwBuildNumber & 0xFFFF
                                                     : version.dwBuildNumber);
    // strnlen caps the copy at 127 characters even when the buffer holds no terminator.
    OSVersion.CSDVersion.assign(version.szCSDVersion, strnlen(version.szCSDVersion, 127));
  }
  WindowsVersion = WindowsVersionCode(OSVersion.MajorVersion, OSVersion.MinorVersion, OSVersion.CSDVersion);
}
