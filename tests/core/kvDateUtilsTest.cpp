/*
 * Checks date and time formatting with its pattern letters, the month and day name tables and the
 * genitive month forms, calendar arithmetic, applying locale settings, and taking the last part of
 * a path. Tests that change LongMonthNames hold a TNameTables, so the table is put back when they
 * end; any other tables they change are restored by hand.
 */
#include "core/kvDateUtils.h"

#include <gtest/gtest.h>

#include "core/CurveLinearInterpolation.h"
#include "core/kvDateDefaults.h"
#include "tests/core/TimeTestUtils.h"
#include "tests/support/Utf8Text.h"

namespace {

// Puts names into the tables for one test and the English ones back after.
class TNameTables {
 public:
  // Copies the twelve long month names; only this table is saved, so tests that change short names
  // or day names restore those themselves.
  TNameTables() {
    for (int i = 0; i < 12; ++i) SavedMonths[i] = LongMonthNames[i];
  }
  ~TNameTables() {
    for (int i = 0; i < 12; ++i) LongMonthNames[i] = SavedMonths[i];
  }

 private:
  // The names as they were when the object was made, written back by the destructor.
  UnicodeString SavedMonths[12];
};

TEST(kvDateUtils, FormatDatePatterns) {
  // In 'Today' only d and y are pattern letters, giving 5 and the last digit of the year; the
  // other letters are copied.
  struct {
    TSystemTime Time;
    const char16_t* Pattern;
    const char* Text;
  } cases[] = {
      {Date(2024, 3, 5), u"DD.MM.YYYY", "05.03.2024"},
      {Date(2024, 3, 5), u"", "05.03.2024"},  // the default pattern
      {Date(2024, 3, 5), u"D.M.YY", "5.3.24"},
      {Date(2024, 11, 15), u"D.M.YY", "15.11.24"},  // one letter widens to two places
      {Date(2024, 3, 5), u"DDDD, D MMMM YYYY", "Tuesday, 5 March 2024"},
      {Date(2024, 3, 5), u"ddd dd mmm yyyy", "Tue 05 Mar 2024"},
      {Date(2024, 3, 5), u"dD-Mm-yY", "05-03-24"},  // cases mix within a run
      {Date(2024, 3, 5), u"MMMM", "March"},
      {Date(2024, 3, 5), u"Y|YYY|YYYYY", "4|024|02024"},  // cut to the last digits, or padded
      {Date(2024, 3, 5), u"DDDDD", "00005"},
      {Date(2024, 3, 5), u"'Today' D", "To5a4 5"},  // apostrophes drop and protect nothing
      {Date(2024, 3, 5), u"''", ""},
      {Date(2024, 3, 5), u"YYYY\u00E9D", "2024é5"},
      {Date(2024, 13, 5), u"MMM MMMM", "013 0013"},  // no such month: digits
      {Date(2000, 1, 1), u"DDDD", "Saturday"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf8(FormatDate(c.Time, c.Pattern)), c.Text) << Utf8(c.Pattern);
}

TEST(kvDateUtils, NamesAreNotScannedAgain) {
  TNameTables saved;
  LongMonthNames[2] = u"MDY";
  // The name MDY is copied as it stands rather than read as pattern letters.
  EXPECT_EQ(Utf8(FormatDate(Date(2024, 3, 5), u"MMMM D")), "MDY 5");
}

TEST(kvDateUtils, GenitiveMonthNamesAfterTheDay) {
  TNameTables saved;
  const char16_t* names[12] = {u"Январь", u"Февраль", u"Март",     u"Апрель",  u"Май",    u"Июнь",
                               u"Июль",   u"Август",  u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
  for (int i = 0; i < 12; ++i) LongMonthNames[i] = names[i];
  // After a day, the month takes its genitive form in lower case.
  EXPECT_EQ(Utf8(FormatDate(Date(2024, 3, 5), u"D MMMM YYYY")), "5 марта 2024");
  EXPECT_EQ(Utf8(FormatDate(Date(2024, 5, 9), u"D MMMM")), "9 мая");
  EXPECT_EQ(Utf8(FormatDate(Date(2024, 1, 9), u"D MMMM")), "9 января");
  EXPECT_EQ(Utf8(FormatDate(Date(2024, 8, 9), u"D MMMM")), "9 августа");
  // At the start the month stands by itself.
  EXPECT_EQ(Utf8(FormatDate(Date(2024, 3, 5), u"MMMM YYYY")), "Март 2024");
  EXPECT_EQ(Utf8(GenitiveMonthName(u"March")), "March");
  EXPECT_EQ(Utf8(GenitiveMonthName(u"")), "");
}

TEST(kvDateUtils, TimeParts) {
  TSystemTime t = Date(2024, 3, 5, 9, 5, 7, 42);
  struct {
    uint32_t Parts;
    const char* Text;
  } cases[] = {
      {15, "09:05:07.042"}, {6, "05:07"}, {0, ""},    {1, "09"}, {8, "042"},
      {12, "07.042"},       {9, "09.042"}, {3, "09:05"},
  };
  // Parts is a bit set (1 hours, 2 minutes, 4 seconds, 8 milliseconds), joined by colons with a
  // point before the milliseconds; 15 gives all four.
  for (const auto& c : cases) EXPECT_EQ(Utf8(FormatTime(t, c.Parts)), c.Text) << c.Parts;
  EXPECT_EQ(Utf8(FormatDateTime(t, u"DD.MM.YYYY", 15)), "05.03.2024 09:05:07.042");
  EXPECT_EQ(Utf8(FormatDateTime(t, u"DD.MM.YYYY", 6)), "05.03.2024 05:07");
  // A space separates date and time even when no time part is asked for.
  EXPECT_EQ(Utf8(FormatDateTime(t, u"DD.MM.YYYY", 0)), "05.03.2024 ");
}

TEST(kvDateUtils, CalendarArithmetic) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
  // Day numbers count from 1 for the first day of year 1, so year 1 ends at 365.
  EXPECT_EQ(DateToDayNumber(1, 1, 1), 1);
  EXPECT_EQ(DateToDayNumber(1, 12, 31), 365);
  EXPECT_EQ(DateToDayNumber(2024, 3, 1) - DateToDayNumber(2024, 2, 28), 2);  // 29 February between
  EXPECT_EQ(DateToDayNumber(2023, 3, 1) - DateToDayNumber(2023, 2, 28), 1);
  EXPECT_EQ(DateToDayNumber(2001, 1, 1) - DateToDayNumber(2000, 1, 1), 366);
  // The results give Monday as 1, Tuesday as 2 and Saturday as 6.
  EXPECT_EQ(DayOfWeek(Date(2000, 1, 1)), 6);
  EXPECT_EQ(DayOfWeek(Date(2024, 3, 5)), 2);
  EXPECT_EQ(DayOfWeek(Date(1, 1, 1)), 1);  // a Monday
}

TEST(kvDateDefaults, LocaleSettingsReplaceOnlyWhatTheyGive) {
  TNameTables saved;
  UnicodeString shortMonth = ShortMonthNames[0], shortDay = ShortDayNames[1], longDay = LongDayNames[1];
  TFormatSettings settings;
  settings.LongMonthNames[0] = u"Januar";
  settings.ShortMonthNames[0] = u"Jän";
  settings.ShortDayNames[1] = u"Mo";
  settings.LongDayNames[1] = u"Montag";
  settings.ShortDateFormat = u"DD.MM.YY";
  settings.DecimalSeparator = u',';
  ApplyFormatSettings(settings);
  EXPECT_EQ(Utf8(LongMonthNames[0]), "Januar");
  EXPECT_EQ(Utf8(LongMonthNames[1]), "February");  // empty entries keep the English name
  EXPECT_EQ(Utf8(MacroShortDateFormat), "DD.MM.YY");
  EXPECT_EQ(Utf8(MacroLongDateFormat), "D MMMM YYYY");  // the locale gave none
  EXPECT_EQ(MacroDecimalSeparator, u',');
  // 1 January 2024 is a Monday, so the day names set at index 1 appear.
  EXPECT_EQ(Utf8(FormatDate(Date(2024, 1, 1), u"DDD DDDD MMM MMMM")), "Mo Montag Jän Januar");
  // Restored by hand, since TNameTables saves only the long month names.
  ShortMonthNames[0] = shortMonth;
  ShortDayNames[1] = shortDay;
  LongDayNames[1] = longDay;
  // DoneDateDefaults puts the short date format and the decimal separator back to their defaults.
  DoneDateDefaults();
  EXPECT_EQ(Utf8(MacroShortDateFormat), "DD.MM.YYYY");
  EXPECT_EQ(MacroDecimalSeparator, u'.');
}

TEST(CurveLinearInterpolation, ExtractLastPathPart) {
  struct {
    const char16_t* Path;
    const char* Part;
  } cases[] = {
      {u"C:\\pics\\beach.jpg", "beach.jpg"}, {u"C:\\pics\\holiday\\", "holiday"}, {u"beach.jpg", "beach.jpg"},
      {u"", ""},                             {u"\\", ""},                          {u"C:\\a\\\\", ""},
      {u"a/b", "a/b"},
  };
  // Only a backslash separates parts: one trailing backslash is dropped, two leave an empty last
  // part, and a slash stays in the name.
  for (const auto& c : cases) EXPECT_EQ(Utf8(ExtractLastPathPart(c.Path)), c.Part) << Utf8(c.Path);
}

}  // namespace
