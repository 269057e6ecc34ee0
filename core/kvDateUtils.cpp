/*
 * Formats dates and times as text and provides the calendar arithmetic behind weekday names.
 * FormatDate rewrites its pattern in place from left to right, replacing each run of D, M or Y
 * letters with a table name or padded digits. FormatTime joins the selected time parts. Weekdays
 * are a proleptic Gregorian day number taken modulo 7.
 */
#include "core/kvDateUtils.h"

#include <optional>
#include <string>

#include "core/SystemInfoAPI.h"

UnicodeString ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                     u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
UnicodeString LongMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                    u"July",    u"August",   u"September", u"October", u"November", u"December"};
UnicodeString ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
UnicodeString LongDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

namespace {
// These are the days of a common year; DateToDayNumber adds February's extra day in leap years.
const int32_t MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Value in places digits, padded with "0" and cut to its last digits.
UnicodeString Digits(int64_t value, size_t places) {
  // With two places 2024 is cut to "24"; with three places 7 is padded to "007".
  std::string text = std::to_string(value);
  if (text.size() > places) text.erase(0, text.size() - places);
  UnicodeString result(places - text.size(), u'0');
  for (char c : text) result += static_cast<char16_t>(c);
  return result;
}

size_t RunLength(const UnicodeString& text, size_t start, char16_t upper) {
  // Adding 32 gives the ASCII lowercase letter, so a mixed run such as "Dd" counts as one run of
  // 2.
  char16_t lower = static_cast<char16_t>(upper + 32);
  size_t end = start;
  while (end < text.size() && (text[end] == upper || text[end] == lower)) ++end;
  return end - start;
}

// A name from a table, or nothing when the index is out of range (the run
// then gets digits).
std::optional<UnicodeString> TableName(const UnicodeString* table, int32_t count, int32_t index) {
  if (index < 0 || index >= count) return std::nullopt;
  return table[index];
}
}  // namespace

UnicodeString GenitiveMonthName(const UnicodeString& name) {
  UnicodeString result = name;
  if (result.empty()) return result;
  char16_t& last = result.back();
  if (last == u'\u0439' || last == u'\u044C')
    last = u'\u044F';
  else if (last == u'\u0442')
    result += u'\u0430';
  // Adding 32 moves U+0410..U+042F onto U+0430..U+044F, lowering an initial capital.
  if (result[0] >= u'\u0410' && result[0] <= u'\u042F') result[0] = static_cast<char16_t>(result[0] + 32);
  return result;
}

UnicodeString FormatDate(const TSystemTime& time, UnicodeStringView pattern) {
  UnicodeString text(pattern.empty() ? UnicodeStringView(DefaultDatePattern) : pattern);
  size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (c == u'\'') {
      // The apostrophe is erased without advancing i, so the character after it is examined
      // normally.
      text.erase(i, 1);
      continue;
    }
    char16_t letter = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    if (letter != u'D' && letter != u'M' && letter != u'Y') {
      ++i;
      continue;
    }
    size_t run = RunLength(text, i, letter);
    std::optional<UnicodeString> name;
    int64_t value = 0;
    if (letter == u'D') {
      if (run == 3 || run == 4) name = TableName(run == 3 ? ShortDayNames : LongDayNames, 7, DayOfWeek(time));
      value = time.wDay;
    } else if (letter == u'M') {
      int32_t month = time.wMonth - 1;
      if (run == 3) name = TableName(ShortMonthNames, 12, month);
      if (run == 4) {
        name = TableName(LongMonthNames, 12, month);
        // i is the position in the partly rewritten text. In "D MMMM YYYY" the month run sits
        // after the day and takes the genitive, while "MMMM YYYY" keeps the table name.
        if (name && i > 0) name = GenitiveMonthName(*name);
      }
      value = time.wMonth;
    } else {
      value = time.wYear;
    }
    UnicodeString replacement =
        name ? *name : Digits(value, run == 1 && letter != u'Y' && value >= 10 ? 2 : run);
    text.replace(i, run, replacement);
    // Skipping the inserted text keeps letters inside names, such as the M of "Mar" or the D of
    // "Dec", from being read as pattern runs.
    i += replacement.size();
  }
  return text;
}

UnicodeString FormatTime(const TSystemTime& time, uint32_t timeParts) {
  UnicodeString text;
  // Hours never take a separator. Later parts add theirs only when something came before, so
  // minutes plus seconds give "MM:SS".
  if (timeParts & TIME_HOURS) text = Digits(time.wHour, 2);
  auto addPart = [&text](char16_t separator, UnicodeString part) {
    if (!text.empty()) text += separator;
    text += part;
  };
  if (timeParts & TIME_MINUTES) addPart(u':', Digits(time.wMinute, 2));
  if (timeParts & TIME_SECONDS) addPart(u':', Digits(time.wSecond, 2));
  if (timeParts & TIME_MILLISECONDS) addPart(u'.', Digits(time.wMilliseconds, 3));
  return text;
}

UnicodeString FormatDateTime(const TSystemTime& time, UnicodeStringView pattern, uint32_t timeParts) {
  // The blank is added even when FormatTime returns an empty text.
  return FormatDate(time, pattern) + u' ' + FormatTime(time, timeParts);
}

void GetLocalTime(TSystemTime& time) { SystemInfoAPI().GetLocalTime(time); }

// For example, 1900 is not a leap year but 2000 is.
bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t DateToDayNumber(int32_t year, int32_t month, int32_t day) {
  int64_t p = int64_t{year} - 1;
  // p counts whole years before the given one, with their leap days. For 1 January 2000, p is
  // 1999, giving 729635 + 499 - 19 + 4 = 730119 days, plus day 1 = 730120.
  int64_t days = p * 365 + p / 4 - p / 100 + p / 400;
  for (int32_t m = 1; m < month && m <= 12; ++m) days += MonthDays[m - 1] + (m == 2 && IsLeapYear(year) ? 1 : 0);
  return days + day;
}

int32_t DayOfWeek(const TSystemTime& time) {
  // For example, 730120 mod 7 is 6, Saturday; day number 1 (1 January of year 1) gives 1, Monday.
  return static_cast<int32_t>(DateToDayNumber(time.wYear, time.wMonth, time.wDay) % 7);
}
