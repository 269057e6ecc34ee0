/*
 * Checks the fixed version the host reports, its locale flags, and how POSIX locale names map to
 * locale ids. An encoding suffix does not change the id, and names with a modifier or without a
 * language give 0.
 */
#include "platform/host/HostSystemInfo.h"

#include <gtest/gtest.h>

#include "core/sxSysInfo.h"

namespace {

TEST(HostSystemInfo, ReportsTheNewestVersionTheUnitsKnow) {
  EXPECT_EQ(OSVersion.PlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(OSVersion.MajorVersion, 10);
  EXPECT_EQ(GetWindowsVersion(), wvLater);
  TSystemLocaleInfo info;
  GetSystemLocaleInfo(info);
  EXPECT_TRUE(info.MiddleEast);
  EXPECT_FALSE(info.FarEast);  // the ANSI code page is single-byte
  EXPECT_TRUE(info.LeadBytes.none());
}

TEST(HostSystemInfo, LocaleIds) {
  struct {
    const char* Name;
    uint32_t Id;
  } cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"en_GB.UTF-8", 0x0409}, {"ru_RU", 0x0419}, {"ja", 0x0411},
      {"sr_RS@latin", 0},      {"C", 0},                {"C.UTF-8", 0},    {"POSIX", 0},
      {"", 0},                 {nullptr, 0},
      // Chinese keeps the region that tells simplified from traditional.
      {"zh_CN.UTF-8", 0x0804}, {"zh_SG", 0x1004},       {"zh", 0x0804},    {"zh_TW.UTF-8", 0x0404},
      {"zh_HK", 0x0C04},       {"zh_MO", 0x1404},
  };
  // A null name cannot be streamed, so it is printed as null.
  for (const auto& c : cases) EXPECT_EQ(LocaleIdOfName(c.Name), c.Id) << (c.Name ? c.Name : "null");
}

}  // namespace
