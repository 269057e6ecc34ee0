/*
 * Tests image filters read from ini object nodes. FilterOf wraps keys in one "object Name:Filter"
 * node and CreateFilterFromNode builds the filter, which Apply changes in place on a strip of the
 * 256 grey levels or on a 32³ colour cube laid out as a bitmap. Other tests cover captions,
 * translated presets, writing parameters back with revision counting, rebinding to nodes by id and
 * revision, and chains that are linked, applied, reversed and freed. The last fixture checks that
 * a colour-grade texture reaches ApplyFilterChain through the installed hook.
 */
#include "show/model/kvObjectFilters.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/kvColorGrade.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/kvHSLUtils.h"
#include "tests/core/IniTestUtils.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace {

// The 256 × 16 strip: every row holds the 256 grey levels.
TRef<TSysBitmap> Strip() {
  // The fields are blue, green, red and alpha, with alpha 0; BrightContrast is expected to leave
  // alpha at 255.
  TRef<TSysBitmap> strip = NewSysBitmap(256, 16, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 256; ++x) strip->Rows32(y)[x] = TFColorA{uint8_t(x), uint8_t(x), uint8_t(x), 0};
  return strip;
}

// Spreads 0..31 over the full byte range: 0 gives 0, 4 gives 33 and 31 gives 248 + 7 = 255.
uint8_t CubeLevel(int32_t i) { return uint8_t(8 * i + i / 4); }

// The 32 × 32 × 32 identity cube as 32 × 1024: row 32 × blue + green,
// column red.
TRef<TSysBitmap> Cube() {
  TRef<TSysBitmap> cube = NewSysBitmap(32, 1024, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 1024; ++y)
    for (int32_t x = 0; x < 32; ++x)
      cube->Rows32(y)[x] = TFColorA{CubeLevel(y / 32), CubeLevel(y % 32), CubeLevel(x), 0};
  return cube;
}

// One filter read from its object text.
struct TFilterFixture {
  TRef<TIniFile> File;
  TRef<TObjectFilter> Filter;
  // This is the node the filter was built from, so the tests can read back keys the filter writes.
  TIniList* Node() { return File->FirstObject(); }
};

// Filter is null when the name is not registered, as for "Sharpen".
TFilterFixture FilterOf(const std::string& name, const std::string& keys) {
  TFilterFixture f;
  f.File = LoadIni("object " + name + ":Filter\r\n" + keys + "end\r\n");
  f.Filter = CreateFilterFromNode(f.File->FirstObject());
  return f;
}

// Neutral settings are not an exact identity: every level above 128 drops by one (200 becomes
// 199), and alpha becomes 255.
TEST(kvObjectFiltersTest, BrightContrastOnTheStrip) {
  TFilterFixture f = FilterOf("BrightContrast", "bright=0\r\ncontrast=0\r\n");
  ASSERT_TRUE(f.Filter);
  TRef<TSysBitmap> strip = Strip();
  f.Filter->Apply(strip.get(), 256, 1);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      TFColorA p = strip->Rows32(y)[x];
      int expected = x <= 128 ? x : x - 1;
      ASSERT_EQ(p.B, expected) << x << " row " << y;
      ASSERT_EQ(p.R, expected);
      ASSERT_EQ(p.A, 255);
    }
}

TEST(kvObjectFiltersTest, ChannelFiltersMapLevels) {
  struct {
    const char* Name;
    const char* Keys;
    int In;
    int Out;
  } cases[] = {
      {"BrightContrast", "contrast=-100\r\n", 0, 127},
      {"BrightContrast", "contrast=-100\r\nbright=100\r\n", 255, 127},
      {"BrightContrast", "contrast=100\r\n", 127, 0},
      {"BrightContrast", "contrast=100\r\n", 128, 255},
      {"BrightContrast", "bright=100\r\n", 0, 100},
      {"BrightContrast", "bright=900\r\n", 0, 100},  // clamped to 100
      {"Invert", "", 0, 255},
      {"Invert", "", 255, 0},
      {"Invert", "", 100, 155},
      {"Levels", "", 33, 32},
      {"Levels", "", 37, 36},
      {"Levels", "", 255, 255},
      {"Levels", "Min=100\r\nMax=100\r\n", 100, 0},  // scale 1
      {"Levels", "Min=100\r\nMax=100\r\n", 101, 255},
      {"Levels", "Med=-100\r\n", 128, 0},           // gamma 10: (128/255)^10 × 255 < 1
      {"Levels", "Med=100\r\n", 1, 146},            // gamma 0.1
      {"Levels", "Min=200\r\nMax=50\r\n", 255, 0},  // Min above Max: no power of a negative
      {"Levels", "Min=200\r\nMax=50\r\n", 10, 0},
      {"Levels", "Min=xyz\r\nMax=-4\r\n", 0, 0},
  };
  for (const auto& c : cases) {
    TFilterFixture f = FilterOf(c.Name, c.Keys);
    ASSERT_TRUE(f.Filter) << c.Name;
    TRef<TSysBitmap> strip = Strip();
    // Only the green of row 15 is checked.
    f.Filter->Apply(strip.get(), 256, 1);
    // Worked case: Levels with Med=100 maps 1 to (1/255)^0.1 × 255 ≈ 146.5, stored as 146.
    EXPECT_EQ(strip->Rows32(15)[c.In].G, c.Out) << c.Name << " " << c.Keys << " in " << c.In;
  }
}

// Explicit identity settings lower exactly 24 of the 256 levels by one and change no other level.
TEST(kvObjectFiltersTest, LevelsIdentityLowersTwentyFourValues) {
  TFilterFixture f = FilterOf("Levels", "Min=0\r\nMed=0\r\nMax=255\r\n");
  TRef<TSysBitmap> strip = Strip();
  f.Filter->Apply(strip.get(), 256, 1);
  int lowered = 0;
  for (int32_t x = 0; x < 256; ++x) {
    int v = strip->Rows32(3)[x].R;
    ASSERT_TRUE(v == x || v == x - 1) << x;
    lowered += v == x - 1;
  }
  EXPECT_EQ(lowered, 24);
}

// A hue turn works on the colour cube, so it reports fkCube. Every sampled colour that has a hue
// must move by half of the 256-step circle, within 2.
TEST(kvObjectFiltersTest, HueTurnsHalfWayAndWraps) {
  TFilterFixture f = FilterOf("HSL", "Hue=180\r\n");
  EXPECT_EQ(f.Filter->GetFilterKind(), fkCube);
  TRef<TSysBitmap> cube = Cube();
  f.Filter->Apply(cube.get(), 32, 1024);
  for (int32_t y : {0, 5, 33, 500, 1023})
    for (int32_t x : {0, 7, 31}) {
      int32_t h = CubeLevel(x), s = CubeLevel(y % 32), l = CubeLevel(y / 32);
      // RGBToHSL255 converts the three ints in place, so h, s and l hold hue, saturation and
      // lightness afterwards.
      RGBToHSL255(h, s, l);
      TFColorA p = cube->Rows32(y)[x];
      int32_t h2 = p.R, s2 = p.G, l2 = p.B;
      RGBToHSL255(h2, s2, l2);
      if (s == 0 || l == 0 || l == 255) continue;  // greys have no hue
      // Adding 256 before the modulo keeps a wrapped turn positive: h 200 and h2 72 give (72 - 200
      // + 256) % 256 = 128.
      int32_t turned = (h2 - h + 256) % 256;
      EXPECT_NEAR(turned, 128, 2) << x << "," << y;
    }
  // Red (hue 0) turns to hue 128 and back over the wrap.
  TRef<TSysBitmap> red = NewSysBitmap(1, 1, PixelFormatA8R8G8B8);
  // Pure red in blue, green, red, alpha order; two half turns must bring it back to red.
  red->Rows32(0)[0] = TFColorA{0, 0, 255, 255};
  f.Filter->Apply(red.get(), 1, 1);
  TFColorA cyan = red->Rows32(0)[0];
  EXPECT_LE(cyan.R, 4);
  EXPECT_GE(cyan.G, 250);
  EXPECT_GE(cyan.B, 250);
  f.Filter->Apply(red.get(), 1, 1);
  EXPECT_GE(red->Rows32(0)[0].R, 250);
  EXPECT_LE(red->Rows32(0)[0].G, 4);
}

TEST(kvObjectFiltersTest, ColorizationFamily) {
  // The weights add up to more than 65536, so white gives 255 × 68275 >> 16 = 265 before the clamp
  // to 255.
  auto grey = [](TFColorA p) { return std::min(255, (p.R * 13933 + p.G * 46871 + p.B * 7471) >> 16); };
  {
    // With Amount 0, red and blue must come through unchanged in every cell of the cube.
    TFilterFixture f = FilterOf("Colorization", "Color=#808080\r\nAmount=0\r\n");
    TRef<TSysBitmap> cube = Cube();
    TRef<TSysBitmap> before = Cube();
    f.Filter->Apply(cube.get(), 32, 1024);
    for (int32_t y = 0; y < 1024; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        ASSERT_EQ(cube->Rows32(y)[x].R, before->Rows32(y)[x].R);
        ASSERT_EQ(cube->Rows32(y)[x].B, before->Rows32(y)[x].B);
      }
  }
  {
    // With Amount 100 and mid-grey, every seventh row must become exactly the grey computed by the
    // lambda above.
    TFilterFixture f = FilterOf("Colorization", "Color=#808080\r\nAmount=100\r\n");
    TRef<TSysBitmap> cube = Cube();
    TRef<TSysBitmap> before = Cube();
    f.Filter->Apply(cube.get(), 32, 1024);
    for (int32_t y = 0; y < 1024; y += 7)
      for (int32_t x = 0; x < 32; ++x) {
        TFColorA p = cube->Rows32(y)[x];
        int g = grey(before->Rows32(y)[x]);
        ASSERT_EQ(p.R, g);
        ASSERT_EQ(p.G, g);
        ASSERT_EQ(p.B, g);
      }
    EXPECT_EQ(cube->Rows32(1023)[31].R, 255);  // white only through the clamp
  }
  struct {
    const char* Name;
    int In;
    int Out;
  } multiply[] = {
      {"Colorisation2", 200, 199},  // × 255 / 256
      {"Colorisation2", 1, 0},
      {"Colorisation3", 100, 199},  // × 255 / 128
      {"Colorisation3", 200, 255},
  };
  // With white as the colour, the result shows the scale alone: Colorisation3 takes 100 × 255 /
  // 128 ≈ 199.2 to 199, and takes 200 past 255 so it is clamped.
  for (const auto& c : multiply) {
    TFilterFixture f = FilterOf(c.Name, "Color=255,255,255\r\n");
    TRef<TSysBitmap> pixel = NewSysBitmap(1, 1, PixelFormatA8R8G8B8);
    pixel->Rows32(0)[0] = TFColorA{uint8_t(c.In), uint8_t(c.In), uint8_t(c.In), 0};
    f.Filter->Apply(pixel.get(), 1, 1);
    EXPECT_EQ(pixel->Rows32(0)[0].G, c.Out) << c.Name << " " << c.In;
  }
}

// Filter names match regardless of case. The caption includes a preset's name, and asking for the
// text of a parameter that does not exist gives "".
TEST(kvObjectFiltersTest, RegistryAndCaptions) {
  EXPECT_FALSE(FilterOf("Sharpen", "").Filter);
  TFilterFixture levels = FilterOf("levels", "");
  ASSERT_TRUE(levels.Filter);
  EXPECT_EQ(levels.Filter->GetCaption(), u"Levels");
  EXPECT_EQ(levels.Filter->GetParamCount(), 3);
  EXPECT_EQ(levels.Filter->GetParamInfos()[2].Default, 255);
  TFilterFixture sepia = FilterOf("Colorization", "Preset=Sepia\r\nColor=155,130,99\r\n");
  EXPECT_EQ(sepia.Filter->GetCaption(), u"Colorization: Sepia");
  EXPECT_EQ(sepia.Filter->GetParamText(0), u"155,130,99");
  EXPECT_EQ(sepia.Filter->GetParamText(7), u"");
  EXPECT_EQ(FilterOf("BrightContrast", "").Filter->GetParamInfos()[0].Caption, u"Brightness");
}

// A language whose texts are the defaults marked with the language's name.
UnicodeString MarkedTranslation(void* user, UnicodeStringView section, UnicodeStringView key,
                                UnicodeStringView defaultText) {
  // user points at a string the test changes between refreshes. Empty section and key ask for the
  // language's own name; any other text is the default marked with the language and section.
  const UnicodeString language = *static_cast<UnicodeString*>(user);
  if (section.empty() && key.empty()) return language;
  return language + u":" + UnicodeString(section) + u":" + UnicodeString(defaultText);
}

TEST(kvObjectFiltersTest, ColorizationPresetsFollowTheLanguage) {
  // Captions are cached, so installing a hook alone changes nothing until RefreshFilterParamCaches
  // runs. Names and colour texts are never translated.
  const TColorizationPresetList plain = TColorizationGenerator::GetPresets();
  EXPECT_EQ(plain.Names, (std::vector<UnicodeString>{u"GrayScale", u"Sepia", u"Cyan", u"Custom"}));
  EXPECT_EQ(plain.Captions, plain.Names);
  EXPECT_EQ(plain.ColorTexts, (std::vector<UnicodeString>{u"#808080", u"155,130,99", u"#6B7E92", u""}));

  UnicodeString language = u"Deutsch";
  SetTranslateHook(&MarkedTranslation, &language);
  EXPECT_EQ(TColorizationGenerator::GetPresets().Captions, plain.Captions) << "cached until the language changes";
  RefreshFilterParamCaches();
  TColorizationPresetList translated = TColorizationGenerator::GetPresets();
  EXPECT_EQ(translated.Names, plain.Names);
  EXPECT_EQ(translated.Captions[1], u"Deutsch:ColorCorrect:Sepia");
  EXPECT_EQ(translated.ColorTexts, plain.ColorTexts);
  EXPECT_EQ(FilterOf("Colorisation2", "").Filter->GetParamInfos()[1].Caption, u"Deutsch:Objects:Amount");
  language = u"Dansk";
  RefreshFilterParamCaches();
  EXPECT_EQ(TColorizationGenerator::GetPresets().Captions[3], u"Dansk:ColorCorrect:Custom");

  // The hook is global, so it is removed and the caches refreshed, letting later tests see plain
  // captions.
  SetTranslateHook(nullptr, nullptr);
  RefreshFilterParamCaches();
  EXPECT_EQ(TColorizationGenerator::GetPresets().Captions, plain.Captions);
}

// SetParamText returns 0 and leaves $rev at 4 when the value is unchanged. A real change writes
// the key and raises $rev to 5, which Revision and FilterChainRevisionText then report.
TEST(kvObjectFiltersTest, SetParamTextRaisesRevisionOnlyOnChange) {
  TFilterFixture f = FilterOf("BrightContrast", "$rev=4\r\nBright=10\r\n");
  TIniList* node = f.Node();
  EXPECT_EQ(f.Filter->SetParamText(0, u"10"), 0);
  EXPECT_EQ(TIniList::ReadString(node, u"$rev", u""), u"4");
  EXPECT_EQ(f.Filter->SetParamText(1, u"-20"), 1);
  EXPECT_EQ(TIniList::ReadString(node, u"Contrast", u""), u"-20");
  EXPECT_EQ(TIniList::ReadString(node, u"$rev", u""), u"5");
  EXPECT_EQ(f.Filter->Revision(), 5);
  EXPECT_EQ(FilterChainRevisionText(f.Filter.get()), u"5");

  TFilterFixture sepia = FilterOf("Colorization", "Preset=Sepia\r\nAmount=50\r\n");
  EXPECT_EQ(sepia.Filter->SetParamText(1, u"50"), 0);
  EXPECT_TRUE(TIniList::FindKey(sepia.Node(), u"Preset"));
  // Changing Amount on a preset returns 2 and removes the Preset key from the node.
  EXPECT_EQ(sepia.Filter->SetParamText(1, u"60"), 2);
  EXPECT_FALSE(TIniList::FindKey(sepia.Node(), u"Preset"));
}

TEST(kvObjectFiltersTest, BindNodeReusesByIdAndRevision) {
  // There are four nodes: one without an id, id A at revision 2, id A at revision 3 and disabled,
  // and id a at revision 2.
  TRef<TIniFile> file = LoadIni(
      "object Invert:Filter\r\nend\r\n"
      "object Invert:Filter\r\nid=A\r\n$rev=2\r\nend\r\n"
      "object Invert:Filter\r\nid=A\r\n$rev=3\r\nDisable=1\r\nend\r\n"
      "object Invert:Filter\r\nid=a\r\n$rev=2\r\nend\r\n");
  TIniList* fresh = file->FirstObject();
  TRef<TObjectFilter> made = CreateFilterFromNode(fresh);
  // A node without an id gets a new GUID.
  EXPECT_EQ(made->Id().Length(), 38);
  EXPECT_EQ(TIniList::ReadString(fresh, u"id", u"").size(), 38u);

  TIniObject* a2 = file->NextObject(file->FirstObject());
  TIniObject* a3 = file->NextObject(a2);
  TIniObject* lower = file->NextObject(a3);
  TRef<TObjectFilter> bound = CreateFilterFromNode(a2);
  // BindNode accepts only a node with the same id and revision. Every refused bind leaves the
  // filter on its first node.
  EXPECT_TRUE(bound->BindNode(a2));
  EXPECT_FALSE(bound->BindNode(a3));     // another revision
  EXPECT_FALSE(bound->BindNode(lower));  // ids compare byte for byte
  EXPECT_FALSE(bound->BindNode(fresh));
  EXPECT_FALSE(bound->BindNode(nullptr));
  EXPECT_EQ(bound->Node(), a2);
  TRef<TObjectFilter> other = CreateFilterFromNode(a3);
  EXPECT_TRUE(other->IsDisabled());
}

// Only the middle node is a cube filter, and it is disabled. The chain therefore reports
// fkChannel, and a strip value of 10 ends at 245, which is one inversion.
TEST(kvObjectFiltersTest, DisabledFiltersAreSkipped) {
  TRef<TIniFile> file = LoadIni(
      "object Invert:Filter\r\nend\r\n"
      "object HSL:Filter\r\nDisable=1\r\nHue=90\r\nend\r\n"
      "object Invert:Filter\r\nDisable=1\r\nend\r\n");
  TRef<TObjectFilter> chain;
  for (TIniObject* node = file->FirstObject(); node; node = file->NextObject(node))
    chain = LinkFilter(CreateFilterFromNode(node), std::move(chain));
  EXPECT_EQ(GetChainKind(chain.get()), fkChannel);
  EXPECT_EQ(chain->Next->GetFilterKind(), fkChannel);  // a disabled HSL reports the rest
  TRef<TSysBitmap> strip = Strip();
  ApplyFilterChain(chain.get(), strip.get(), 256, 1);
  EXPECT_EQ(strip->Rows32(9)[10].G, 245);  // one inversion only
  EXPECT_EQ(GetChainKind(nullptr), 0);
}

// Traced at level 40: contrast -100 gives 127 and Invert then gives 128; inverting first gives
// 215, which contrast then brings to 127.
TEST(kvObjectFiltersTest, ChainsApplyInNodeOrder) {
  // Contrast −100 then Invert gives 128; Invert then contrast gives 127.
  TRef<TIniFile> file = LoadIni(
      "object BrightContrast:Filter\r\ncontrast=-100\r\nend\r\n"
      "object Invert:Filter\r\nend\r\n");
  TRef<TObjectFilter> chain;
  for (TIniObject* node = file->FirstObject(); node; node = file->NextObject(node))
    chain = LinkFilter(CreateFilterFromNode(node), std::move(chain));
  TRef<TSysBitmap> strip = Strip();
  ApplyFilterChain(chain.get(), strip.get(), 256, 1);
  EXPECT_EQ(strip->Rows32(0)[40].B, 128);
  chain = ReverseFilterChain(std::move(chain));
  strip = Strip();
  ApplyFilterChain(chain.get(), strip.get(), 256, 1);
  EXPECT_EQ(strip->Rows32(0)[40].B, 127);
  // TakeFilterChainHead detaches the head, clearing its Next, and leaves the rest in chain;
  // FreeFilterChain then empties the reference.
  TRef<TObjectFilter> head = TakeFilterChainHead(chain);
  EXPECT_FALSE(head->Next);
  EXPECT_TRUE(chain);
  FreeFilterChain(chain);
  EXPECT_FALSE(chain);
}

// The test passes when dropping the last reference to a chain of 200000 links returns normally.
TEST(kvObjectFiltersTest, LongChainsAreReleasedWithoutDeepNesting) {
  TRef<TIniFile> file = LoadIni("object Invert:Filter\r\nend\r\n");
  TRef<TObjectFilter> chain;
  for (int i = 0; i < 200000; ++i) chain = LinkFilter(CreateFilterFromNode(file->FirstObject()), std::move(chain));
  chain = nullptr;
}

}  // namespace

// The grading textures reach the chains through the hook the model's units
// install: an Invert chain on the 256 × 16 strip of the recording back-end.
class kvObjectFiltersGrading : public Render3DTest {};

TEST_F(kvObjectFiltersGrading, InvertChainOnTheStrip) {
  // The model's units install the hook, so the texture's table goes through ApplyFilterChain. An
  // Invert filter must turn level x into 255 - x on rows 0, 8 and 15 of the first level.
  EXPECT_EQ(ApplyColorFiltersHook, &ApplyFilterChain);
  MakeScreen();
  TFilterFixture invert = FilterOf("Invert", "");
  TRef<TCustomColorGradeTexture> table = New<TCustomColorGradeTexture>(Screen.get(), false);
  table->SetColorFilter(invert.Filter.get());
  ASSERT_TRUE(table->DeviceTexture);
  TSysBitmap* texels = static_cast<TRecTexture*>(table->DeviceTexture.get())->Levels[0].get();
  for (int32_t y : {0, 8, 15})
    for (int32_t x : {0, 100, 255}) EXPECT_EQ(texels->Rows32(y)[x].G, 255 - x) << x << "," << y;
}
