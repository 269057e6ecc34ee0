/*
 * Applies the locale's format settings over built-in defaults. Month and weekday names go into the
 * date tables, and the date patterns and decimal separator into the text-macro settings. Only
 * non-empty values replace a default.
 */
#include "core/kvDateDefaults.h"

#include "core/kvDateUtils.h"

TFormatSettings FormatSettings;

UnicodeString MacroShortDateFormat = u"DD.MM.YYYY";
UnicodeString MacroLongDateFormat = u"D MMMM YYYY";
char16_t MacroDecimalSeparator = u'.';

namespace {
template <size_t N>
void CopyNames(const UnicodeString (&from)[N], UnicodeString (&to)[N]) {
  // An empty entry leaves the current name, so a locale that gives only some names keeps the
  // others.
  for (size_t i = 0; i < N; ++i)
    if (!from[i].empty()) to[i] = from[i];
}
}  // namespace

void ApplyFormatSettings(const TFormatSettings& settings) {
  CopyNames(settings.ShortMonthNames, ShortMonthNames);
  CopyNames(settings.LongMonthNames, LongMonthNames);
  CopyNames(settings.ShortDayNames, ShortDayNames);
  CopyNames(settings.LongDayNames, LongDayNames);
  if (!settings.ShortDateFormat.empty()) MacroShortDateFormat = settings.ShortDateFormat;
  if (!settings.LongDateFormat.empty()) MacroLongDateFormat = settings.LongDateFormat;
  if (settings.DecimalSeparator != 0) MacroDecimalSeparator = settings.DecimalSeparator;
}

void InitDateDefaults() { ApplyFormatSettings(FormatSettings); }

// Only the macro settings go back to their values at load; the name tables keep whatever
// ApplyFormatSettings copied into them.
void DoneDateDefaults() {
  MacroShortDateFormat = u"DD.MM.YYYY";
  MacroLongDateFormat = u"D MMMM YYYY";
  MacroDecimalSeparator = u'.';
}
