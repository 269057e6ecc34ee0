/*
 * Splits generated-picture names at ':' and reads single fields as numbers with std::from_chars,
 * so the locale never matters. Both readers copy the field to ASCII without its leading spaces and
 * step over one '+' that from_chars would refuse. They succeed only when the whole rest of the
 * field is consumed.
 */
#include "effects/kvKeyFields.h"

#include <charconv>
#include <cmath>

namespace {
// ASCII only: anything else cannot be part of a number.
bool ToAscii(UnicodeStringView field, std::string& out) {
  size_t start = 0;
  while (start < field.size() && field[start] == u' ') ++start;
  out.clear();
  for (size_t i = start; i < field.size(); ++i) {
    if (field[i] > 127) return false;
    out.push_back(char(field[i]));
  }
  return !out.empty();
}
}  // namespace

std::vector<UnicodeString> SplitKeyFields(UnicodeStringView text) {
  std::vector<UnicodeString> fields;
  size_t start = 0;
  // After a final ':' start equals text.size() and nothing more is added, while "a::b" still keeps
  // its empty middle field.
  while (start <= text.size()) {
    size_t end = text.find(u':', start);
    if (end == UnicodeStringView::npos) {
      if (start < text.size()) fields.emplace_back(text.substr(start));
      break;
    }
    fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool TryKeyFloat(UnicodeStringView field, double& value) {
  std::string text;
  if (!ToAscii(field, text)) return false;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  double parsed = 0;
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), parsed, std::chars_format::general);
  // A trailing space or letter leaves end short; from_chars also parses "inf" and "nan", which
  // isfinite refuses.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool TryKeyInt(UnicodeStringView field, int32_t& value) {
  std::string text;
  if (!ToAscii(field, text)) return false;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  int32_t parsed = 0;
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), parsed);
  // "3.0" stops at '.' and fails the end check; a value outside 32 bits gives result_out_of_range.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}
