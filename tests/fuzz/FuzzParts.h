// Inputs that stand for several files (a description and its pictures, a
// text and its picture): the files one after another, each behind a mark
// of its own line. The seed programs join them, the targets split them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/kvUTF8.h"

inline constexpr std::string_view FuzzPartMark = "\n--8<--\n";

// The parts of the bytes, at most max of them (the last keeps the rest,
// marks and all).
inline std::vector<std::string_view> FuzzParts(const uint8_t* data, size_t size, size_t max) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max) {
    size_t mark = rest.find(FuzzPartMark);
    if (mark == std::string_view::npos) break;
    parts.push_back(rest.substr(0, mark));
    rest.remove_prefix(mark + FuzzPartMark.size());
  }
  parts.push_back(rest);
  return parts;
}

inline std::string JoinFuzzParts(const std::vector<std::string>& parts) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? std::string(FuzzPartMark) : std::string()) + parts[i];
  return joined;
}

// The text of UTF-8 bytes (the system's form too); empty when they are not
// UTF-8, as a reader of object text would refuse them.
inline UnicodeString FuzzText(std::string_view bytes) {
  UnicodeString text;
  if (!Utf8BufToUnicode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0,
                        int32_t(bytes.size()), text))
    text.clear();
  return text;
}
