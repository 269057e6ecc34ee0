#include "platform/win/winFileDialogs.h"

#include <string>

namespace {

// Per option bit: the classic flag, the item flag (0 = none).
constexpr uint32_t OptionFlags[21][2] = {
    {0x1, 0},           {0x2, 0x2},           {0x4, 0},         {0x8, 0x8},         {0x10, 0},
    {0x100, 0x100},     {0x200, 0x200},       {0x400, 0x4},     {0x800, 0x800},     {0x1000, 0x1000},
    {0x2000, 0x2000},   {0x4000, 0x4000},     {0x8000, 0x8000}, {0x10000, 0x10000}, {0x20000, 0},
    {0x40000, 0},       {0x100000, 0x100000}, {0x400000, 0},    {0x800000, 0},      {0x2000000, 0x2000000},
    {0x10000000, 0x10000000},
};

uint32_t Translate(uint32_t options, int column) {
  uint32_t flags = 0;
  for (int bit = 0; bit < 21; ++bit)
    if (options & (1u << bit)) flags |= OptionFlags[bit][column];
  return flags;
}

std::vector<UnicodeString> Split(const UnicodeString& text, char16_t separator) {
  std::vector<UnicodeString> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == UnicodeString::npos ? UnicodeString::npos : end - start));
    if (end == UnicodeString::npos) return parts;
    start = end + 1;
  }
}

UnicodeString LastComponent(const UnicodeString& path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == UnicodeString::npos ? path : path.substr(slash + 1);
}

UnicodeString Decimal(int32_t value) {
  std::string digits = std::to_string(value);
  return UnicodeString(digits.begin(), digits.end());
}

}  // namespace

std::vector<TFileType> SplitFileFilter(const UnicodeString& filter) {
  std::vector<TFileType> types;
  if (filter.empty()) return types;
  std::vector<UnicodeString> parts = Split(filter, u'|');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) types.push_back({parts[i], parts[i + 1]});
  return types;
}

uint32_t ClassicDialogFlags(uint32_t options) { return Translate(options, 0); }
uint32_t ItemDialogFlags(uint32_t options) { return Translate(options, 1); }

std::vector<UnicodeString> ClassicDialogResults(const UnicodeString& buffer, bool multiSelect) {
  std::vector<UnicodeString> texts = Split(buffer, u'\0');
  while (!texts.empty() && texts.back().empty()) texts.pop_back();
  if (texts.empty()) return {};
  if (!multiSelect || texts.size() < 2) return {texts.front()};
  UnicodeString folder = texts.front();
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  std::vector<UnicodeString> results;
  for (size_t i = 1; i < texts.size() && !texts[i].empty(); ++i) results.push_back(folder + LastComponent(texts[i]));
  return results;
}

UnicodeString PreviewSizeText(int32_t width, int32_t height) {
  return u"(" + Decimal(width) + u"x" + Decimal(height) + u")";
}
