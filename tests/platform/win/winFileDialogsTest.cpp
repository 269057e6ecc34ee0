#include "platform/win/winFileDialogs.h"

#include <gtest/gtest.h>

namespace {

using TTexts = std::vector<UnicodeString>;

TEST(winFileDialogs, FiltersSplitIntoNamesAndPatterns) {
  struct TCase {
    UnicodeString Filter;
    TTexts Flat;  // name, patterns, name, patterns ...
  };
  const TCase cases[] = {
      {u"", {}},
      {u"Pictures|*.jpg;*.png", {u"Pictures", u"*.jpg;*.png"}},
      {u"Pictures|*.jpg|All|*.*", {u"Pictures", u"*.jpg", u"All", u"*.*"}},
      {u"Pictures|*.jpg|All", {u"Pictures", u"*.jpg"}},  // a name without patterns ends the list
      {u"Only a name", {}},
  };
  for (const TCase& test : cases) {
    TTexts flat;
    for (const TFileType& type : SplitFileFilter(test.Filter)) {
      flat.push_back(type.Name);
      flat.push_back(type.Patterns);
    }
    EXPECT_EQ(flat, test.Flat);
  }
}

TEST(winFileDialogs, OptionBitsForBothDialogFamilies) {
  struct TCase {
    uint32_t Options, Classic, Item;
  };
  const TCase cases[] = {
      {0, 0, 0},
      {1u << 0, 0x1, 0},
      {1u << 6, 0x200, 0x200},
      {1u << 7, 0x400, 0x4},
      {1u << 14, 0x20000, 0},
      {1u << 20, 0x10000000, 0x10000000},
      {(1u << 1) | (1u << 9) | (1u << 19), 0x2 | 0x1000 | 0x2000000, 0x2 | 0x1000 | 0x2000000},
      {1u << 21, 0, 0},  // beyond the table
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Options);
    EXPECT_EQ(ClassicDialogFlags(test.Options), test.Classic);
    EXPECT_EQ(ItemDialogFlags(test.Options), test.Item);
  }
}

TEST(winFileDialogs, SingleAndMultipleSelections) {
  using namespace std::string_literals;
  struct TCase {
    UnicodeString Buffer;
    bool Multi;
    TTexts Results;
  };
  const TCase cases[] = {
      {u"C:\\Pics\\a.jpg\0\0"s, false, {u"C:\\Pics\\a.jpg"}},
      {u"C:\\Pics\\a.jpg\0\0"s, true, {u"C:\\Pics\\a.jpg"}},  // one file: the whole path
      {u"C:\\Pics\0a.jpg\0b.jpg\0\0"s, true, {u"C:\\Pics\\a.jpg", u"C:\\Pics\\b.jpg"}},
      {u"C:\\\0a.jpg\0\0"s, true, {u"C:\\a.jpg"}},
      {u"\0\0"s, true, {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Buffer.size());
    EXPECT_EQ(ClassicDialogResults(test.Buffer, test.Multi), test.Results);
  }
}

TEST(winFileDialogs, PreviewSizeText) {
  EXPECT_EQ(PreviewSizeText(1920, 1080), u"(1920x1080)");
  EXPECT_EQ(PreviewSizeText(1, 1), u"(1x1)");
}

}  // namespace
