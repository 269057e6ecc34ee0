#include "media/FindOrCreateRoot.h"

#include <gtest/gtest.h>

#include "show/model/kvQivSlide.h"
#include "tests/core/IniTestUtils.h"

namespace {

TEST(FindOrCreateRoot, FindsTheFirstRootOrMakesOne) {
  TRef<TIniFile> file = LoadIni(
      "[Slide1]\r\nkey=1\r\nobject Other:Container\r\nend\r\nobject root:Container\r\nA=1\r\nend\r\n"
      "object Root:Container\r\nA=2\r\nend\r\n[Slide2]\r\nkey=1\r\n");
  ASSERT_TRUE(file);
  TIniObject* found = FindOrCreateRoot(file->FindSection(u"Slide1"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ReadString(u"A", u""), u"1") << "the first one, named without regard to case";

  TIniList* empty = file->FindSection(u"Slide2");
  TIniObject* made = FindOrCreateRoot(empty);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName(), u"Root");
  EXPECT_EQ(made->GetString(), u"Container");
  EXPECT_EQ(FindOrCreateRoot(empty), made) << "made once";
  EXPECT_EQ(FindOrCreateRoot(nullptr), nullptr);
}

TEST(FindOrCreateRoot, IsTheSlidesRootFinder) { EXPECT_EQ(SlideRootFinder, &FindOrCreateRoot); }

}  // namespace
