#include "media/FindOrCreateRoot.h"

#include <gtest/gtest.h>

#include "show/model/kvQivSlide.h"
#include "tests/core/IniTestUtils.h"

namespace {

// The root is found by its type; its name and the names of other blocks do
// not count.
TEST(FindOrCreateRoot, FindsTheFirstBlockOfTypeRoot) {
  struct {
    const char* Section;
    const char16_t* Found;  // the found block's "A", or null when one is made
  } cases[] = {
      {"object Container:Root\r\nA=1\r\nend\r\n", u"1"},
      {"object Other:Container\r\nA=1\r\nend\r\nobject x:root\r\nA=2\r\nend\r\nobject y:ROOT\r\nA=3\r\nend\r\n", u"2"},
      {"key=1\r\nobject Root:Container\r\nA=1\r\nend\r\n", nullptr},  // named Root, of another type
      {"object Root\r\nA=1\r\nend\r\n", nullptr},
      {"key=1\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Section);
    TRef<TIniFile> file = LoadIni(std::string("[Slide1]\r\n") + c.Section);
    ASSERT_TRUE(file);
    TIniList* section = file->FindSection(u"Slide1");
    int32_t objectsBefore = TObjectList::Count(section->GetObjects());
    TIniObject* found = FindOrCreateRoot(section);
    ASSERT_NE(found, nullptr);
    if (c.Found) {
      EXPECT_EQ(found->ReadString(u"A", u""), c.Found);
      EXPECT_EQ(TObjectList::Count(section->GetObjects()), objectsBefore);
    } else {
      EXPECT_EQ(found->GetName(), u"Container");
      EXPECT_EQ(found->GetString(), u"Root");
      EXPECT_EQ(found->Count(), 0);
      EXPECT_EQ(TObjectList::Count(section->GetObjects()), objectsBefore + 1);
      EXPECT_EQ(FindOrCreateRoot(section), found) << "made once";
    }
  }
  EXPECT_EQ(FindOrCreateRoot(nullptr), nullptr);
}

TEST(FindOrCreateRoot, IsTheSlidesRootFinder) { EXPECT_EQ(SlideRootFinder, &FindOrCreateRoot); }

}  // namespace
