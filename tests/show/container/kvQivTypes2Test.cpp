/*
 * Tests how a slide's transition keys are read into a TQivEffect record (kind, flags, integer and
 * float parameters, softness, variant count and time) for each transition family. It also covers
 * which keys give no record at all, how TheEffect's definitions supply values a slide leaves out,
 * and how Clone and SetSoftness behave. ReadSlide builds a one-slide show and returns whatever
 * ReadTransition produced for it.
 */
#include "show/container/kvQivTypes2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "show/container/kvQivSource2.h"
#include "tests/show/container/ProjectTestFiles.h"

namespace {

std::string Join(const std::vector<uint8_t>& flags) {
  std::string text;
  for (uint8_t flag : flags) text += char('0' + flag);
  return text;
}

// %g prints whole numbers without decimals and keeps short fractions such as 0.125, so ints and
// floats can share one helper.
template <class T>
std::string List(const std::vector<T>& values) {
  std::string text;
  for (const T& value : values) {
    if (!text.empty()) text += ",";
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%g", double(value));
    text += buffer;
  }
  return text;
}

// The record of a one-slide show whose slide refers to the given keys; the
// definitions come from Main's TheEffect.
struct TTransition {
  // Time and Softness start at -1, so a value ReadTransition never wrote would show.
  TRef<TQivEffect> Effect;
  double Time = -1;
  float Softness = -1;
};

// TheEffect gives a default time of 2000 ms. The seed is fixed by default, so picks repeat from
// run to run.
TTransition ReadSlide(const std::string& slideKeys, const std::string& definitions = "", bool fixedSeed = true) {
  std::string main = "object TheEffect:AnEffect\r\ntime=2000\r\n" + definitions + "\r\nend";
  TRef<TIniFile> project = Project(ProjectText({5000}, {slideKeys}, main));
  TRef<TQivSource> source = New<TQivSource>(DefaultAccessor.get(), project.get());
  source->FixedSeed = fixedSeed;
  TTransition result;
  result.Effect = source->ReadTransition(0, result.Time, result.Softness);
  return result;
}

TEST(kvQivTypes2, EveryFamilyIsReadIntoItsRecord) {
  struct TCase {
    std::string Keys;
    int32_t Kind;
    std::string Flags;
    std::string Ints;
    std::string Floats;
    double Softness;
    int32_t Variants;
  };
  // Softness below 0.1 reads as 0.001, while 0.2, 0.35 and 0.5 are kept. Unreadable numbers fall
  // back to a default, as centery=x gives 50, cols=x gives 1, angle=x gives 60 and color=nonsense
  // gives 0. For push, the first two direction flags trade places. An empty checked value still
  // counts as checked.
  const TCase cases[] = {
      {"ref=dissolve", ekDissolve, "1", "", "", 0.001, 1},
      {"ref=DISSOLVE\r\nchecked=", ekDissolve, "1", "", "", 0.001, 1},
      {"ref=hourhand\r\naction=10\r\ndirection=011", ekHourhand, "10011000000", "", "0", 0.35, 2},
      {"ref=hourhand\r\naction=11\r\ndirection=1\r\noffset=0.5\r\nsmoothline=0.05", ekHourhand, "11100000000", "",
       "0.5", 0.001, 2},
      {"ref=hourhand\r\naction=1\r\ndirection=111111111\r\nsmoothline=0.5", ekHourhand, "10111111111", "", "0", 0.5, 9},
      {"ref=shapes\r\naction=01\r\ndirection=101\r\ncenterx=10\r\ncentery=x", ekShapes, "01101", "10,50", "", 0.001, 2},
      {"ref=gates\r\ndirection=10000001", ekGates, "10000001", "", "", 0.001, 2},
      {"ref=page\r\ndirection=0101\r\nsmoothline=0.2", ekPage, "01010000", "", "", 0.2, 2},
      {"ref=mosaic\r\ncols=x\r\nrows=4\r\nappearence=2", ekMosaic, "1", "1,4,2,0", "", 0.001, 1},
      {"ref=push\r\ndirection=0100", ekPush, "1000", "", "", 0.001, 1},
      {"ref=push\r\ndirection=1000", ekPush, "0100", "", "", 0.001, 1},
      {"ref=slide\r\ndirection=0011", ekSlide, "0011", "", "", 0.001, 2},
      {"ref=curling\r\naction=1\r\ndirection=10000000\r\nusecolor=1\r\ncolor=#FF0000\r\nradius=2\r\npipe=3",
       ekCurling, "100000000110", "3,255", "2,0.125", 0.001, 1},
      {"ref=curling\r\naction=01\r\ndirection=00000001\r\ncolor=nonsense\r\nusevolume=1\r\n3dvolume=0.5", ekCurling,
       "011000000001", "1,0", "0,0.5", 0.001, 1},
      {"ref=flip\r\ndirection=1100\r\nspin_center=1\r\nnonlinear_speed=0", ekFlip, "110010", "", "0.5", 0.001, 2},
      {"ref=swap\r\ndirection=0010\r\ndepth=2\r\nangle=x", ekSwap, "0010", "", "2,1,60", 0.001, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keys);
    TTransition t = ReadSlide(c.Keys + "\r\ntime=1500");
    ASSERT_TRUE(t.Effect);
    EXPECT_EQ(t.Effect->Kind, c.Kind);
    EXPECT_EQ(Join(t.Effect->Flags), c.Flags);
    EXPECT_EQ(List(t.Effect->IntParams), c.Ints);
    EXPECT_EQ(List(t.Effect->FloatParams), c.Floats);
    EXPECT_DOUBLE_EQ(t.Effect->Softness, c.Softness);
    EXPECT_EQ(t.Effect->VariantCount, c.Variants);
    EXPECT_EQ(t.Time, 1500);
  }
}

TEST(kvQivTypes2, CutsGiveNoRecord) {
  // An unknown family, no allowed variant, an unchecked definition, a zero time and an unreadable
  // time each give no record and a time of 0.
  const char* cases[] = {
      "ref=quick\r\ntime=1500",
      "ref=gates\r\ndirection=00000000\r\ntime=1500",  // no variant allowed
      "ref=dissolve\r\nchecked=0\r\ntime=1500",
      "ref=dissolve\r\ntime=0",
      "ref=dissolve\r\ntime=soon",
  };
  for (const char* keys : cases) {
    TTransition t = ReadSlide(keys);
    EXPECT_FALSE(t.Effect) << keys;
    EXPECT_EQ(t.Time, 0) << keys;
  }
}

TEST(kvQivTypes2, DefinitionsLendTheirValues) {
  // The slide overrides the time only; the definition gives the rest.
  TTransition t = ReadSlide("ref=push\r\ntime=700", "object push\r\ndirection=0010\r\ntime=900\r\nend");
  ASSERT_TRUE(t.Effect);
  EXPECT_EQ(Join(t.Effect->Flags), "0010");
  EXPECT_EQ(t.Time, 700);
  // Without an own time the definition's parent (TheEffect) gives it.
  t = ReadSlide("ref=push", "object push\r\ndirection=0010\r\nend");
  ASSERT_TRUE(t.Effect);
  EXPECT_EQ(t.Time, 2000);
}

TEST(kvQivTypes2, CloneKeepsTheValuesButNotTheVariantCount) {
  TTransition t = ReadSlide("ref=curling\r\naction=1\r\ndirection=1\r\ntime=1");
  ASSERT_TRUE(t.Effect);
  t.Effect->Text = u"note";
  t.Effect->Data = New<TIniSection>();
  // Clone copies the values and shares the same Data object, but it resets the variant count to 0.
  TRef<TQivEffect> copy = t.Effect->Clone();
  EXPECT_EQ(copy->Kind, t.Effect->Kind);
  EXPECT_EQ(copy->Flags, t.Effect->Flags);
  EXPECT_EQ(copy->IntParams, t.Effect->IntParams);
  EXPECT_EQ(copy->FloatParams, t.Effect->FloatParams);
  EXPECT_EQ(copy->Text, u"note");
  EXPECT_EQ(copy->Data.get(), t.Effect->Data.get());
  EXPECT_EQ(copy->VariantCount, 0);
  // SetSoftness treats values below 0.1 as 0.001 and keeps 0.1 itself.
  copy->SetSoftness(0.09);
  EXPECT_EQ(copy->Softness, 0.001);
  copy->SetSoftness(0.1);
  EXPECT_EQ(copy->Softness, 0.1);
}

}  // namespace
