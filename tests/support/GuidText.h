// Checks generated GUID names without <regex>, which costs seconds to
// compile in every tree.
#pragma once

#include <string_view>

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal,
// between the given brackets.
inline bool IsBracedUpperGuid(std::string_view text, char open, char close) {
  if (text.size() != 38 || text.front() != open || text.back() != close) return false;
  for (size_t i = 1; i < 37; ++i) {
    char c = text[i];
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}
