/*
 * Tests TParamList, which maps names to integer values with case-insensitive lookup. The list
 * searches linearly while small and switches to a hash once it holds six or more entries. Misses
 * return -1 from both ValueOf and IndexOf.
 */
#include "ui/kvParamList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(kvParamList, NamesAreFoundWithoutCaseLinearlyAndThroughTheHash) {
  const char16_t* names[] = {u"Left", u"Right", u"Top", u"Bottom", u"Center", u"Stretch", u"Tile", u"Überall"};
  // Counts 5, 6 and 8 cover lookup just below the hash threshold, at it, and above it with a
  // non-ASCII name.
  for (int32_t count : {5, 6, 8}) {
    TParamList list;
    for (int32_t i = 0; i < count; ++i) list.Add(names[i], 100 + i);
    EXPECT_EQ(list.ValueOf(u"RIGHT"), 101) << count;
    EXPECT_EQ(list.IndexOf(u"bottom"), 3) << count;
    // Only whole names match: "Lef" is a prefix of "Left" and is not found.
    EXPECT_EQ(list.IndexOf(u"Lef"), -1) << count;
    EXPECT_EQ(list.ValueOf(u"missing"), -1) << count;
    if (count == 8) {
      EXPECT_EQ(list.ValueOf(u"ÜBERALL"), 107);
    }
    EXPECT_EQ(list.IsHashed(), count >= 6) << count;
  }
  EXPECT_EQ(TParamList().ValueOf(u"any"), -1);
}

TEST(kvParamList, ANameAddedAfterALookupIsFound) {
  TParamList list;
  // Twenty entries make the list hashed, so the lookup at 198 goes through the hash. The name
  // added later must then be found through it as well.
  for (int32_t i = 0; i < 20; ++i) list.Add(u"name" + IntToStr(i), i);
  EXPECT_EQ(list.ValueOf(u"NAME19"), 19);
  ASSERT_TRUE(list.IsHashed());
  list.Add(u"late", 77);
  EXPECT_EQ(list.ValueOf(u"Late"), 77);
  EXPECT_EQ(list.ValueOf(u"name0"), 0);
}

}  // namespace
