/*
 * Checks how the host reads locale settings. Strftime date formats are turned into date patterns.
 * The neutral and unknown locales give nothing and clear what they were given. The local time
 * holds a date in range. Compiled German and Russian locales give their names, pattern and
 * separator. The fixture compiles those two locales with localedef into a temporary folder, unless
 * a prebuilt folder is named by environment. It points LOCPATH there only when both compiled
 * folders exist; otherwise every fixture test skips.
 */
#include "platform/host/HostLocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/kvDateUtils.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Utf8Text.h"

// glibc keeps the parsed LOCPATH of newlocale for good (the frame reads
// __argz_add_sep or argz_add_sep, by compiler); only the compiled locale
// tests set it.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

namespace {

// Conversions map one to one: %d to DD, %m to MM, %Y to YYYY, %e to D, %B to MMMM, %a to DDD, %b
// to MMM. %D and %F expand as their whole dates. Hour and minute conversions vanish but their
// literal separators stay, and %% gives a single %.
TEST(HostLocale, StrftimeDateFormatsBecomeDatePatterns) {
  struct {
    const char16_t* Format;
    const char* Pattern;
  } cases[] = {
      {u"%d.%m.%Y", "DD.MM.YYYY"},         // de_DE, ru_RU
      {u"%m/%d/%y", "MM/DD/YY"},           // C
      {u"%Y年%m月%d日", "YYYY年MM月DD日"},  // ja_JP
      {u"%e %B %Y", "D MMMM YYYY"},
      {u"%a %-d %b %Ey", "DDD D MMM YY"},  // flags and modifiers change nothing
      {u"%D", "MM/DD/YY"},
      {u"%F", "YYYY-MM-DD"},
      {u"%A, %d %% %H:%M", "DDDD, DD % :"},  // time parts have no place
      {u"%H:%M", ""},                       // no date at all
      {u"%", ""},
  };
  // The format is streamed after a failure so that the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(Utf8(DatePatternFromStrftime(c.Format)), c.Pattern) << Utf8(c.Format);
}

TEST(HostLocale, NeutralLocaleGivesNothing) {
  TFormatSettings settings;
  // A nonzero separator is planted first so that the zero checked below shows a failed read clears
  // the settings rather than leaving them as they were.
  settings.DecimalSeparator = u'x';
  EXPECT_FALSE(ReadLocaleFormatSettings("C", settings));
  EXPECT_FALSE(ReadLocaleFormatSettings("POSIX", settings));
  EXPECT_TRUE(settings.ShortDateFormat.empty());
  EXPECT_TRUE(settings.LongMonthNames[0].empty());
  EXPECT_EQ(settings.DecimalSeparator, 0);
  // The settings are not rechecked after this read; only its false result is expected.
  EXPECT_FALSE(ReadLocaleFormatSettings("xx_NOWHERE.UTF-8", settings));
}

// The current time is unknown, so only ranges are checked.
TEST(HostLocale, LocalTimeIsAPlausibleDate) {
  TSystemTime now;
  GetLocalTime(now);
  EXPECT_GE(now.wYear, 2024);
  EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
  EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
  EXPECT_LE(now.wHour, 23);
  EXPECT_LE(now.wMilliseconds, 999);
  // The stored weekday must agree with the one computed from the year, month and day.
  EXPECT_EQ(now.wDayOfWeek, DayOfWeek(now));
}

// Real locales, compiled from Debian's locale sources: by the build's
// fixture (OSTREL_TEST_LOCPATH) or, run by hand, into a test folder.
class HostLocaleCompiled : public ::testing::Test {
 protected:
  // Folder is created even when a prebuilt folder is named, since it is only the default target.
  static void SetUpTestSuite() {
    Folder = new TTempFolder();
    std::filesystem::path locales = Folder->HostPath();
    if (const char* built = std::getenv("OSTREL_TEST_LOCPATH")) {
      locales = built;
    } else {
      for (const char* name : {"de_DE", "ru_RU"}) {
        std::string command = "localedef -i " + std::string(name) + " -f UTF-8 " + (locales / name).string() +
                              ".UTF-8 >/dev/null 2>&1";
        // The exit status of localedef is ignored; success is judged only by the directories
        // checked below.
        std::system(command.c_str());
      }
    }
    for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8"})
      Available = std::filesystem::is_directory(locales / name) && Available;
    // Overwriting is allowed (third argument 1), so a LOCPATH already in the environment gives way
    // to the test's folder.
    if (Available) setenv("LOCPATH", locales.c_str(), 1);
  }
  static void TearDownTestSuite() {
    // LOCPATH is dropped so that suites run later in the same process see the system's locales
    // again.
    unsetenv("LOCPATH");
    delete Folder;
  }
  void SetUp() override {
    // The skip happens per test, because a suite-level setup has no skip of its own here.
    if (!Available) GTEST_SKIP() << "localedef or the de_DE and ru_RU locale sources are missing";
  }

  static TTempFolder* Folder;
  static bool Available;
};
TTempFolder* HostLocaleCompiled::Folder = nullptr;
bool HostLocaleCompiled::Available = true;

TEST_F(HostLocaleCompiled, GermanNamesPatternAndSeparator) {
  TFormatSettings settings;
  ASSERT_TRUE(ReadLocaleFormatSettings("de_DE.UTF-8", settings));
  EXPECT_EQ(Utf8(settings.ShortDateFormat), "DD.MM.YYYY");
  EXPECT_TRUE(settings.LongDateFormat.empty());
  EXPECT_EQ(settings.DecimalSeparator, u',');
  // Month and day arrays are zero-based, from January and from Sunday, so index 2 is March and day
  // 1 is Monday.
  EXPECT_EQ(Utf8(settings.LongMonthNames[2]), "März");
  EXPECT_EQ(Utf8(settings.ShortMonthNames[0]), "Jan");
  EXPECT_EQ(Utf8(settings.LongDayNames[0]), "Sonntag");
  EXPECT_EQ(Utf8(settings.ShortDayNames[1]), "Mo");
}

TEST_F(HostLocaleCompiled, RussianMonthsStandAloneForTheGenitiveRule) {
  TFormatSettings settings;
  ASSERT_TRUE(ReadLocaleFormatSettings("ru_RU.UTF-8", settings));
  EXPECT_EQ(Utf8(settings.LongMonthNames[0]), "Январь");
  EXPECT_EQ(Utf8(settings.LongMonthNames[2]), "Март");
  // The stand-alone nominative month read from the locale is turned into the lowercased genitive
  // used after a day number.
  EXPECT_EQ(Utf8(GenitiveMonthName(settings.LongMonthNames[2])), "марта");
}

}  // namespace
