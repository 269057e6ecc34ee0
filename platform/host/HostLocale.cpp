/*
 * Reads the local clock and the format settings of a locale. GetHostLocalTime splits the realtime
 * clock into local calendar fields. ReadLocaleFormatSettings opens a locale for its time and
 * numeric categories only, converts each nl_langinfo string from that category's own code set with
 * a TLocaleText, and turns the strftime date format into a date pattern with
 * DatePatternFromStrftime. A category that resolves to C or POSIX is skipped, so its fields keep
 * their default-constructed values.
 */
#include "platform/host/HostLocale.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstring>
#include <string>


void GetHostLocalTime(TSystemTime& time) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  time.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  time.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  time.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  time.wDay = static_cast<uint16_t>(local.tm_mday);
  time.wHour = static_cast<uint16_t>(local.tm_hour);
  time.wMinute = static_cast<uint16_t>(local.tm_min);
  // A leap second reads as the last ordinary one.
  time.wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  // tv_nsec stays below one second, so this is 0 to 999.
  time.wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

UnicodeString DatePatternFromStrftime(UnicodeStringView format) {
  UnicodeString pattern;
  for (size_t i = 0; i < format.size(); ++i) {
    char16_t c = format[i];
    if (c != u'%') {
      pattern += c;
      continue;
    }
    // Flags, width and the E and O modifiers change nothing here, except
    // that "-" asks for a number without padding.
    bool unpadded = false;
    // Each flag is consumed here: "%-d" yields D, while "%_d" and "%0d" still yield DD.
    while (i + 1 < format.size() && UnicodeStringView(u"-_0^#EO123456789").find(format[i + 1]) != UnicodeStringView::npos)
      unpadded |= format[++i] == u'-';
    // A lone % at the end of the format is dropped.
    if (++i >= format.size()) break;
    // For example "%m/%d/%y" becomes "MM/DD/YY" and "%d.%m.%Y %H" becomes "DD.MM.YYYY " as %H is
    // dropped.
    switch (format[i]) {
      case u'd': pattern += unpadded ? u"D" : u"DD"; break;
      case u'e': pattern += u"D"; break;
      case u'm': pattern += unpadded ? u"M" : u"MM"; break;
      case u'y': pattern += u"YY"; break;
      case u'Y': pattern += u"YYYY"; break;
      case u'b':
      case u'h': pattern += u"MMM"; break;
      case u'B': pattern += u"MMMM"; break;
      case u'a': pattern += u"DDD"; break;
      case u'A': pattern += u"DDDD"; break;
      case u'D': pattern += u"MM/DD/YY"; break;
      case u'F': pattern += u"YYYY-MM-DD"; break;
      case u'%': pattern += u'%'; break;
      case u't': pattern += u'\t'; break;
      default: break;  // a time or week part has no place in a date pattern
    }
  }
  // A pattern that lost every conversion names no date.
  return pattern.find_first_of(u"DMY") == UnicodeString::npos ? UnicodeString() : pattern;
}

namespace {
// Text of the locale's code set as UTF-16.
class TLocaleText {
 public:
  explicit TLocaleText(const char* codeset) {
    // Only the exact spelling "UTF-8" skips iconv; any other name goes through a converter.
    Utf8 = std::strcmp(codeset, "UTF-8") == 0;
    // When iconv_open fails, Converter stays -1 and every text converts to an empty string.
    if (!Utf8) Converter = iconv_open("UTF-8", codeset);
  }
  ~TLocaleText() {
    if (Converter != reinterpret_cast<iconv_t>(-1)) iconv_close(Converter);
  }
  TLocaleText(const TLocaleText&) = delete;
  TLocaleText& operator=(const TLocaleText&) = delete;

  UnicodeString operator()(const char* text) const {
    if (!text) return UnicodeString();
    if (Utf8) return StdUtf8ToUnicode(text);
    if (Converter == reinterpret_cast<iconv_t>(-1)) return UnicodeString();
    // Four output bytes per input byte, plus four, leave room for any UTF-8 expansion in one pass.
    std::string out(std::strlen(text) * 4 + 4, '\0');
    char* in = const_cast<char*>(text);
    size_t inLeft = std::strlen(text);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    // Resets the shift state, since one converter serves every call.
    iconv(Converter, nullptr, nullptr, nullptr, nullptr);
    // An invalid or incomplete sequence gives an empty string, not a partial one.
    if (iconv(Converter, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return UnicodeString();
    out.resize(out.size() - outLeft);
    return StdUtf8ToUnicode(out);
  }

 private:
  bool Utf8 = false;
  iconv_t Converter = reinterpret_cast<iconv_t>(-1);
};

bool IsNeutralLocale(const char* name) {
  // "C.UTF-8" and the like count as neutral too.
  return !name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
         std::strncmp(name, "C.", 2) == 0;
}
}  // namespace

bool ReadLocaleFormatSettings(const char* localeName, TFormatSettings& settings) {
  settings = TFormatSettings();
  // With a null base, the categories outside the mask come from the POSIX locale; a name not
  // installed gives null.
  locale_t locale = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, localeName, static_cast<locale_t>(nullptr));
  if (!locale) return false;
  bool timeChosen = !IsNeutralLocale(nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale));
  bool numericChosen = !IsNeutralLocale(nl_langinfo_l(_NL_LOCALE_NAME(LC_NUMERIC), locale));
  if (timeChosen) {
    TLocaleText text(nl_langinfo_l(_NL_TIME_CODESET, locale));
    // The names as they stand alone: the date formatting makes the genitive.
    for (int i = 0; i < 12; ++i) {
      // Index 0 is January; the ALTMON items are the standalone month forms.
      settings.ShortMonthNames[i] = text(nl_langinfo_l(static_cast<nl_item>(_NL_ABALTMON_1 + i), locale));
      settings.LongMonthNames[i] = text(nl_langinfo_l(static_cast<nl_item>(ALTMON_1 + i), locale));
    }
    for (int i = 0; i < 7; ++i) {
      // Index 0 is Sunday, as DAY_1 and ABDAY_1 name Sunday.
      settings.ShortDayNames[i] = text(nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + i), locale));
      settings.LongDayNames[i] = text(nl_langinfo_l(static_cast<nl_item>(DAY_1 + i), locale));
    }
    settings.ShortDateFormat = DatePatternFromStrftime(text(nl_langinfo_l(D_FMT, locale)));
  }
  if (numericChosen) {
    // The numeric category may use a different code set than the time one.
    TLocaleText text(nl_langinfo_l(_NL_NUMERIC_CODESET, locale));
    UnicodeString radix = text(nl_langinfo_l(RADIXCHAR, locale));
    // Only the first UTF-16 unit of the radix is kept.
    if (!radix.empty()) settings.DecimalSeparator = radix[0];
  }
  // Freed only after every nl_langinfo_l string is converted, since those strings belong to the
  // locale object.
  freelocale(locale);
  return timeChosen || numericChosen;
}

void InitHostLocale() {
  // An empty name resolves each category through the environment's LC_ALL, LC_* and LANG
  // variables.
  ReadLocaleFormatSettings("", FormatSettings);
}
