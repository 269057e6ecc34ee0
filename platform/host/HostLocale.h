// The local time and the user's locale: the clock behind GetLocalTime and
// the format settings (month and weekday names, date patterns, decimal
// separator) read from the locale the environment chooses.
#pragma once

#include "core/kvDateDefaults.h"
#include "core/sxTypes.h"

// The local time of the system clock, with milliseconds.
void GetHostLocalTime(TSystemTime& time);
// Reads the names, the short date pattern and the decimal separator of a
// locale ("" is the one the environment chooses). The C and POSIX locales
// choose nothing and give nothing, nor does a locale that is not installed:
// false, with the settings left empty so that the defaults stay. The locale
// has no long date pattern, so LongDateFormat stays empty.
bool ReadLocaleFormatSettings(const char* localeName, TFormatSettings& settings);
// A strftime date format in the system's date pattern language: %d -> DD,
// %e and %-d -> D, %m -> MM, %y -> YY, %Y -> YYYY, %b -> MMM, %B -> MMMM, %a -> DDD,
// %A -> DDDD, %D and %F spelled out; other conversions are dropped and
// other text kept.
UnicodeString DatePatternFromStrftime(UnicodeStringView format);

// Fills FormatSettings from the environment's locale.
void InitHostLocale();
