// Dates as text: a small pattern language for dates, time texts made of
// selected parts, leap years, day numbers and weekdays.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// Name tables, English at load; the date defaults put the locale's names in
// at start-up. Written only then, read from any thread afterwards.
extern UnicodeString ShortMonthNames[12];  // January first
extern UnicodeString LongMonthNames[12];
extern UnicodeString ShortDayNames[7];  // Sunday first
extern UnicodeString LongDayNames[7];

// Parts of a time text (FormatTime).
constexpr uint32_t TIME_HOURS = 1;
constexpr uint32_t TIME_MINUTES = 2;
constexpr uint32_t TIME_SECONDS = 4;
constexpr uint32_t TIME_MILLISECONDS = 8;
constexpr uint32_t TIME_ALL = 15;

// The pattern used when a caller gives none.
inline constexpr char16_t DefaultDatePattern[] = u"DD.MM.YYYY";

// The pattern with its runs of letters replaced, left to right:
//   D/d run: DDD short weekday name, DDDD long weekday name, else the day;
//   M/m run: MMM short month name, MMMM long month name (its genitive form
//            unless the run starts the text), else the month;
//   Y/y run: the year;
// a number fills as many places as its run is long, padded with "0" and cut
// to its last digits (YY: 24); a single D or M widens to two places for 10
// and above. An apostrophe is dropped and protects nothing. An empty pattern
// is DefaultDatePattern.
UnicodeString FormatDate(const TSystemTime& time, UnicodeStringView pattern);
// The selected parts (TIME_* bits): hours, then ":" minutes, ":" seconds and
// "." milliseconds, each separator only after an earlier part; two digits,
// three for milliseconds.
UnicodeString FormatTime(const TSystemTime& time, uint32_t timeParts);
// FormatDate, one blank, FormatTime (the blank also without time parts).
UnicodeString FormatDateTime(const TSystemTime& time, UnicodeStringView pattern, uint32_t timeParts);

// The current local date and time (the platform's clock).
void GetLocalTime(TSystemTime& time);

bool IsLeapYear(int32_t year);
// Days on the proleptic Gregorian calendar, 1 January of year 1 being 1.
int64_t DateToDayNumber(int32_t year, int32_t month, int32_t day);
// 0 = Sunday .. 6 = Saturday (negative for dates before year 1).
int32_t DayOfWeek(const TSystemTime& time);
// The genitive of a month name, as Russian writes it after the day (март ->
// марта, май -> мая); other names are returned unchanged.
UnicodeString GenitiveMonthName(const UnicodeString& name);
