// Parts of a picture's level read from its file (DecodeLevelPart): the
// rectangle clipped to the level, the same pixels as the level GetMipLevel
// makes, and null wherever the store cannot read a part.
#include <gtest/gtest.h>

#include "imaging/SysImage.h"
#include "tests/support/StandInLevelStore.h"

namespace {

TEST(LevelPartTest, TheStandInReadsPartsClippedToTheLevelOnlyWhenAskedTo) {
  struct TCase {
    const char* Name;
    int32_t Level;
    TRect Part;
    TRect Read;  // empty: null
  } cases[] = {
      {"inside", 0, {10, 20, 30, 25}, {10, 20, 30, 25}},
      {"past the corner", 0, {90, 40, 120, 90}, {90, 40, 100, 60}},
      {"level 1, clipped", 1, {-5, -5, 100, 100}, {0, 0, 50, 30}},
      {"outside", 0, {100, 0, 110, 10}, {}},
      {"empty", 0, {5, 5, 5, 9}, {}},
      {"no such level", -1, {0, 0, 5, 5}, {}},
  };
  for (bool parts : {true, false}) {
    std::vector<TRect> asked;
    auto waitPart = [&asked](TPoint, const TRect& part) { asked.push_back(part); };
    TRef<TStandInLevelStore> store =
        parts ? New<TStandInLevelStore>(TPoint{100, 60}, [](TPoint) {}, waitPart)
              : New<TStandInLevelStore>(TPoint{100, 60}, [](TPoint) {});
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (parts ? "" : ", no parts"));
      asked.clear();
      TRef<TBitmap> read = store->DecodeLevelPart(c.Level, c.Part);
      if (!parts || c.Read.IsEmpty()) {
        EXPECT_FALSE(read);
        EXPECT_EQ(store->LevelPartCost(c.Level, c.Part), 0);
        EXPECT_TRUE(asked.empty());
        continue;
      }
      ASSERT_TRUE(read);
      EXPECT_EQ((TPoint{read->Width, read->Height}), (TPoint{c.Read.Width(), c.Read.Height()}));
      EXPECT_EQ(store->LevelPartCost(c.Level, c.Part), int64_t(c.Read.Width()) * c.Read.Height() * 4);
      EXPECT_EQ(asked, std::vector<TRect>{c.Read});
    }
  }
}

// A level held is cut by the caller; a store with a decode hook (a turned
// picture) reads no parts, its file's rectangle not the level's.
TEST(LevelPartTest, NoPartWhereTheLevelIsHeldOrTurned) {
  auto waitPart = [](TPoint, const TRect&) {};
  TRef<TStandInLevelStore> store = New<TStandInLevelStore>(TPoint{100, 60}, [](TPoint) {}, waitPart);
  ASSERT_TRUE(store->DecodeLevelPart(1, TRect{0, 0, 8, 8}));
  store->GetMipLevel(1, nullptr, nullptr);
  EXPECT_FALSE(store->DecodeLevelPart(1, TRect{0, 0, 8, 8}));
  EXPECT_TRUE(store->DecodeLevelPart(0, TRect{0, 0, 8, 8}));
  store->DecodeHook = &RotateLevel180;
  EXPECT_FALSE(store->DecodeLevelPart(0, TRect{0, 0, 8, 8}));
}

}  // namespace
