/*
 * Exercises line walking over byte strings, the comma-list splitter in its packed and position
 * forms, and the property-list parser that fills key slots by id. Lines collects every line, using
 * LineLength for the first and NextLine for the rest. The parser tests check both the returned
 * code and every slot.
 */
#include "core/kvByteStringLists.h"

#include <gtest/gtest.h>

#include "core/sxExceptions.h"

namespace {

std::vector<std::string> Lines(std::string_view text) {
  TByteString bytes(text);
  std::vector<std::string> lines;
  int32_t pos = 0, len = 0;
  // LineLength fails on an empty text, so no line is returned at all, unlike a text ending in a
  // break, which yields a final empty line.
  if (!bytes.LineLength(pos, len)) return lines;
  do lines.emplace_back(bytes.View().substr(static_cast<size_t>(pos), static_cast<size_t>(len)));
  while (bytes.NextLine(pos, len));
  return lines;
}

TEST(kvByteStringListsTest, Lines) {
  using L = std::vector<std::string>;
  EXPECT_EQ(Lines("a\r\nb\n\rc"), (L{"a", "b", "c"}));  // CR LF and LF CR are one break
  EXPECT_EQ(Lines("a\r\rb"), (L{"a", "", "b"}));          // CR CR are two
  EXPECT_EQ(Lines("a\n\nb"), (L{"a", "", "b"}));
  EXPECT_EQ(Lines("a\n"), (L{"a", ""}));
  EXPECT_EQ(Lines("one"), (L{"one"}));
  EXPECT_EQ(Lines(""), L{});

  TByteString text("ab\ncd");
  int32_t pos = 0, len = 1;  // does not end at a break: a caller error
  EXPECT_THROW(text.NextLine(pos, len), EAssertionFailed);
  pos = 3;
  len = 2;
  // The line starting at 3 with length 2 ends at the end of the text, so NextLine returns false
  // and leaves pos at 5 with len 0.
  EXPECT_FALSE(text.NextLine(pos, len));
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(len, 0);
  EXPECT_FALSE(text.LineLength(5, len));
}

TEST(kvByteStringListsTest, CommaListForms) {
  TCommaList list;
  list.Split(TByteString("1,2,3"), ',');
  EXPECT_EQ(list.Count(), 3);
  EXPECT_LT(list.Packed, 0);  // packed: no allocation
  EXPECT_TRUE(list.Positions.empty());
  EXPECT_EQ(list.GetInt(0, -1), 1);
  EXPECT_EQ(list.GetInt(2, -1), 3);
  EXPECT_EQ(list.GetInt(3, -1), -1);

  list.Split(TByteString("1,2,3,4,5,6,7"), ',');  // six separators
  EXPECT_EQ(list.Packed, 6);
  EXPECT_EQ(list.Count(), 7);
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(list.GetInt(i, -1), i + 1);

  std::string far(63, 'x');
  // The separators sit at bytes 1 and 65; the far one takes the list out of the packed form, and
  // Packed then holds the separator count, as with the six separators above.
  list.Split(TByteString("a," + far + ",b"), ',');  // a separator at byte 65
  EXPECT_EQ(list.Packed, 2);
  EXPECT_EQ(list.GetString(1), UnicodeString(63, u'x'));
  EXPECT_EQ(list.GetString(2), u"b");

  list.Split(TByteString(std::string(62, 'x') + ","), ',');  // at byte 62: still packed
  EXPECT_LT(list.Packed, 0);
  EXPECT_EQ(list.Count(), 2);

  list.Split(TByteString(""), ',');
  EXPECT_EQ(list.Count(), 0);
  int32_t start, len;
  EXPECT_FALSE(list.GetRange(0, start, len));

  TByteString whole("single");
  list.Split(whole, ',');
  EXPECT_EQ(list.Count(), 1);
  // With no separator, the single field reuses the source array instead of copying it.
  EXPECT_TRUE(list.GetBytes(0).GetBytes().SameArray(whole.GetBytes()));  // shared
  EXPECT_EQ(list.GetBytes(0).View(), "single");
}

TEST(kvByteStringListsTest, CommaListFields) {
  TCommaList list;
  // The fields are 10, empty, x, blank-20-blank and 2.5; the fourth starts after the separator at
  // byte 5, so it runs from 6 for 4 bytes.
  list.Split(TByteString("10,,x, 20 ,2.5"), ',');
  int32_t start, len;
  EXPECT_FALSE(list.GetRange(1, start, len));  // between adjacent separators
  EXPECT_EQ(list.GetInt(1, -1), -1);
  EXPECT_EQ(list.GetBytes(1).IsEmpty(), true);
  EXPECT_EQ(list.GetString(1), u"");
  EXPECT_TRUE(list.GetRange(3, start, len));
  EXPECT_EQ(start, 6);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(list.GetInt(3, -1), -1);  // a trailing blank makes the field malformed
  EXPECT_EQ(list.GetFloat(4, -1), 2.5);
  EXPECT_EQ(list.GetString(2), u"x");

  list.Split(TByteString("10, 20"), ',');
  // A leading blank is accepted here; only a trailing one fails, as the next split shows.
  EXPECT_EQ(list.GetInt(0, -1), 10);
  EXPECT_EQ(list.GetInt(1, -1), 20);
  list.Split(TByteString("10 ,20"), ',');
  EXPECT_EQ(list.GetInt(0, -1), -1);

  list.SplitUnicode(u"é;ü", ';');
  EXPECT_EQ(list.GetString(1), u"ü");
  EXPECT_EQ(list.GetBytes(0).View(), "\xC3\xA9");
}

TPListParser MakeParser() {
  TPListParser parser;
  parser.AddKey(u"name", 0);
  parser.AddKey(u"id", 1);
  parser.AddKey(u"type", 2);
  parser.AddKey(u"range", 3);
  return parser;
}

TEST(kvByteStringListsTest, PropertyList) {
  struct TCase {
    std::string_view Source;
    int32_t Result;
    std::vector<std::string> Slots;  // name, id, type, range
  };
  const TCase cases[] = {
      {"name:Big; type : T1 ;range:0,5", 3, {"Big", "", "T1", "0,5"}},
      {"id:3;name:x", -6, {"", "3", "", ""}},  // keys out of order
      {"name:x;", 1, {"x", "", "", ""}},
      {"name:x; ", -9, {"x", "", "", ""}},     // blanks after the last separator
      {"", 0, {"", "", "", ""}},
      {"NAME:a:b;name:c", 2, {"c", "", "", ""}},  // the same key again; a value may hold ':'
      {"name:;id:  ", 2, {"", "", "", ""}},       // empty values leave their slots empty
      {"size:1", -1, {"", "", "", ""}},
      {"name x", -1, {"", "", "", ""}},
  };
  TPListParser parser = MakeParser();
  for (const TCase& c : cases) {
    TByteStringList out;
    // The stale entry checks that Parse replaces the list's contents with exactly one slot per id.
    out.Add(TByteString("stale"));
    // A positive result counts the keys matched, a repeated key included; a negative one marks a
    // failure, and slots filled before it are kept.
    EXPECT_EQ(parser.Parse(out, TByteString(c.Source)), c.Result) << c.Source;
    ASSERT_EQ(out.Count(), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(out[i].View(), c.Slots[i]) << c.Source << " slot " << i;
  }
}

TEST(kvByteStringListsTest, PropertyListIds) {
  TPListParser parser;
  parser.AddKey(u"a", 0);
  parser.AddKey(u"b", 5);
  parser.AddKey(u"c", 7);
  EXPECT_THROW(parser.AddKey(u"d", 7), EAssertionFailed);  // ids must ascend
  TByteStringList out;
  EXPECT_EQ(parser.Parse(out, TByteString("a:1;b:2;c:3")), 3);
  // Slots run up to the highest id, so the unused ids 1 to 4 and 6 get empty entries.
  ASSERT_EQ(out.Count(), 8);
  EXPECT_EQ(out[0].View(), "1");
  EXPECT_EQ(out[5].View(), "2");
  EXPECT_EQ(out[7].View(), "3");
  EXPECT_TRUE(out[1].IsEmpty());
}

}  // namespace
