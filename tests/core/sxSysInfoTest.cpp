/*
 * Checks the version code table, the locale information read through a fake system API, and the
 * version record InitSysInfo reads at start. The fixture saves and restores the global OSVersion
 * around each test, since several tests write it, and exposes the fake's answers through
 * references so tests can change them between calls.
 */
#include "core/sxSysInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/support/PlatformFakes.h"

namespace {

TEST(sxSysInfo, WindowsVersionCodes) {
  struct {
    int32_t Major, Minor;
    const char* CSD;
    int32_t Code;
  } cases[] = {
      {0, 0, "", 0},  {2, 5, "", 0},   {3, 51, "", 6},  {4, 0, "", 1},   {4, 10, "", 3}, {4, 10, "A", 4},
      {4, 10, "B", 3}, {4, 10, " A", 3}, {4, 89, "A", 4}, {4, 90, "A", 5}, {5, 0, "", 7},  {5, 1, "Service Pack 3", 8},
      {5, 2, "", 9},  {6, 0, "", 10},  {6, 1, "", 11}, {6, 2, "", 12},  {6, 3, "", 13}, {10, 0, "", 13},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowsVersionCode(c.Major, c.Minor, c.CSD), c.Code) << c.Major << "." << c.Minor << " " << c.CSD;
}

// The system's answers for one test: a locale, two metrics, the Japanese
// code page and, when set, a version record.
class TFakeLocale : public TFakeSystemInfoAPI {
 public:
  uint32_t GetThreadLocale() override { return Locale; }
  int32_t GetSystemMetrics(int32_t index) override {
    // Metrics[0] answers SM_DBCSENABLED, Metrics[1] SM_MIDEASTENABLED, and every other index gets
    // 0.
    return index == SM_DBCSENABLED ? Metrics[0] : index == SM_MIDEASTENABLED ? Metrics[1] : 0;
  }
  bool GetCPInfo(uint32_t, TCPInfo& info) override {
    info = TCPInfo();
    // The Japanese code page's lead bytes.
    const uint8_t ranges[] = {0x81, 0x9F, 0xE0, 0xFC};
    // The pairs are inclusive ranges, start then end, copied into the front of a zeroed LeadByte.
    std::memcpy(info.LeadByte, ranges, sizeof(ranges));
    return true;
  }
  // With no Version function set, the call goes on to Next.
  bool GetVersionEx(TOSVersionInfoA& info) override { return Version ? Version(info) : Next.GetVersionEx(info); }

  uint32_t Locale = 0;
  int32_t Metrics[2] = {};
  std::function<bool(TOSVersionInfoA&)> Version;
};

class sxSysInfoLocale : public ::testing::Test {
 protected:
  void SetUp() override { SavedVersion = OSVersion; }
  void TearDown() override { OSVersion = SavedVersion; }

  TFakeLocale Fake;
  // These references alias the fake's fields, so a test sets the system's answers directly.
  uint32_t& Locale = Fake.Locale;
  int32_t (&Metrics)[2] = Fake.Metrics;
  TOSVersion SavedVersion;
};

TEST_F(sxSysInfoLocale, DefaultsWithoutALocale) {
  OSVersion = TOSVersion();
  TSystemLocaleInfo info;
  // A preset true must be overwritten, since each call fills every field.
  info.FarEast = true;
  GetSystemLocaleInfo(info);
  // Locale 0 falls back to 1033, 0x0409: the low 10 bits give primary language 9, the bits above
  // give sublanguage 1.
  EXPECT_EQ(info.LocaleId, 1033);
  EXPECT_EQ(info.PrimaryLanguage, 9);
  EXPECT_EQ(info.SubLanguage, 1);
  EXPECT_FALSE(info.FarEast);
  EXPECT_FALSE(info.MiddleEast);
  EXPECT_TRUE(info.LeadBytes.none());
}

TEST_F(sxSysInfoLocale, LanguageFromTheLocaleId) {
  Locale = 0x0807;  // German (Switzerland)
  TSystemLocaleInfo info;
  GetSystemLocaleInfo(info);
  EXPECT_EQ(info.LocaleId, 0x0807);
  // 0x0807: the low 10 bits give 7, and shifting right by 10 gives 2.
  EXPECT_EQ(info.PrimaryLanguage, 7);
  EXPECT_EQ(info.SubLanguage, 2);
  Locale = 0x50000;  // no language in the low 16 bits: the English parts stay
  GetSystemLocaleInfo(info);
  EXPECT_EQ(info.LocaleId, 0x50000);
  EXPECT_EQ(info.PrimaryLanguage, 9);
  EXPECT_EQ(info.SubLanguage, 1);
}

TEST_F(sxSysInfoLocale, RightToLeftOnNtFromVersionFiveOn) {
  TSystemLocaleInfo info;
  OSVersion.PlatformId = VER_PLATFORM_WIN32_NT;
  // NT from version 5 on sets MiddleEast without asking the metric.
  OSVersion.MajorVersion = 5;
  GetSystemLocaleInfo(info);
  EXPECT_TRUE(info.MiddleEast);
  OSVersion.MajorVersion = 4;  // NT 4.0 asks the system metric
  GetSystemLocaleInfo(info);
  EXPECT_FALSE(info.MiddleEast);
  Metrics[1] = 1;
  GetSystemLocaleInfo(info);
  EXPECT_TRUE(info.MiddleEast);
}

TEST_F(sxSysInfoLocale, LeadBytesOnlyWithDoubleByteSupport) {
  TSystemLocaleInfo info;
  GetSystemLocaleInfo(info);
  EXPECT_TRUE(info.LeadBytes.none());
  Metrics[0] = 1;
  GetSystemLocaleInfo(info);
  EXPECT_TRUE(info.FarEast);
  // 31 bytes from 0x81 to 0x9F and 29 from 0xE0 to 0xFC, 60 in all, both ends included.
  EXPECT_EQ(info.LeadBytes.count(), (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1));
  EXPECT_TRUE(info.LeadBytes[0x81] && info.LeadBytes[0x9F] && info.LeadBytes[0xE0] && info.LeadBytes[0xFC]);
  EXPECT_FALSE(info.LeadBytes[0x80] || info.LeadBytes[0xA0] || info.LeadBytes[0xFD]);
}

TEST_F(sxSysInfoLocale, VersionRecordAtStart) {
  Fake.Version = [](TOSVersionInfoA& info) {
    info = TOSVersionInfoA();
    info.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    info.dwMajorVersion = 4;
    info.dwMinorVersion = 10;
    info.dwBuildNumber = 0x040A08AE;
    std::strcpy(info.szCSDVersion, "A");
    return true;
  };
  InitSysInfo();
  // 0x040A08AE keeps 0x08AE.
  EXPECT_EQ(OSVersion.BuildNumber, 0x08AE);  // the 9x family keeps the low 16 bits
  EXPECT_EQ(OSVersion.CSDVersion, "A");
  EXPECT_EQ(GetWindowsVersion(), wv98SE);
  Fake.Version = [](TOSVersionInfoA&) { return false; };
  // A failing GetVersionEx leaves OSVersion zeroed.
  InitSysInfo();
  EXPECT_EQ(OSVersion.MajorVersion, 0);
  EXPECT_EQ(GetWindowsVersion(), wvUnknown);
  // Clearing the function lets InitSysInfo read through Next again.
  Fake.Version = nullptr;
  InitSysInfo();
}

}  // namespace
