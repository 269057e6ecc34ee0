// The date defaults: at start-up the locale's month and weekday names go
// into the date tables (kvDateUtils), and its date patterns and decimal
// separator into the date settings the show objects format with.
#pragma once

#include "core/sxTypes.h"

// The locale's format settings, filled by the platform layer before the
// core units start. An empty name, pattern or a separator of 0 means the
// locale gives none: the defaults then stay.
struct TFormatSettings {
  UnicodeString ShortMonthNames[12];
  UnicodeString LongMonthNames[12];
  UnicodeString ShortDayNames[7];
  UnicodeString LongDayNames[7];
  UnicodeString ShortDateFormat;
  UnicodeString LongDateFormat;
  char16_t DecimalSeparator = 0;
};
extern TFormatSettings FormatSettings;

// Date settings of the show objects' text macros and modifiers.
extern UnicodeString MacroShortDateFormat;  // "DD.MM.YYYY" at load
extern UnicodeString MacroLongDateFormat;   // "D MMMM YYYY" at load
extern char16_t MacroDecimalSeparator;      // "." at load

// Copies what FormatSettings gives over the defaults.
void ApplyFormatSettings(const TFormatSettings& settings);

// Unit start: ApplyFormatSettings(FormatSettings). Unit end: the settings
// of the show objects go back to their values at load.
void InitDateDefaults();
void DoneDateDefaults();
