/*
 * Checks how a vector icon is read from object text and drawn. TIconText parses a text and takes
 * its first object, and LoadFromIni reads that object's size, its colour and its "vl" layers into
 * a TVectorIcon. Render then draws the icon at a requested size, colour and angle, and returns an
 * image, or null when no pixel would be covered. The tests cover which layers are kept or skipped,
 * reuse of layer objects when loading again, the geometry of scaling and quarter turns, colour
 * lookup through OnGetColor, and that the painter leaves its pass after a failure. The last test
 * loads the built-in styles text.
 */
#include "text/kvVectorIcons.h"

#include <gtest/gtest.h>

#include "core/kvStream.h"
#include "tests/text/RasterTestUtils.h"

namespace {

// A parse failure only records a failed expectation; the file is still returned, so the test goes
// on and fails at a later check.
TRef<TIniFile> LoadIni(const AnsiString& text) {
  TRef<TIniFile> file = New<TIniFile>();
  EXPECT_TRUE(file->LoadFromStream(New<TStringStream>(text).get()));
  return file;
}

// The first object of a text holding one icon description.
struct TIconText {
  TRef<TIniFile> File;
  // Points into File's contents. File is declared first, so it is built before the initializer
  // calls FirstObject on it; swapping the two fields would read an unset reference.
  TIniObject* Object;
  explicit TIconText(const AnsiString& text) : File(LoadIni(text)), Object(File->FirstObject()) {}
};

TFColorA PixelOf(TImage* image, int32_t x, int32_t y) {
  TFColorA pixel;
  // Reads a one-pixel span at (x, y), so the pixel's colour and alpha can be compared exactly.
  image->GetBitmap()->GetPixels32(std::span<TFColorA>(&pixel, 1), 0, x, y, 1);
  return pixel;
}

// A right-pointing triangle using relative moves: (0,0) to (5,4.5), then by -5,4.5 to (0,9), then
// by 0,-9 back to (0,0).
const char ArrowText[] =
    "object Arrow:vi\r\n"
    "size = 5,9\r\n"
    "object p:vl\r\n"
    "path = m 0,0 l 5,4.5 l -5,4.5 l 0,-9\r\n"
    "end\r\n"
    "end\r\n";

// Layers b (type "VL"), c (empty path) and d (bad path) are dropped, so only a and e remain. Both
// report a path count of 3, so in this case the closing z adds no entry. Layer a's single scale
// value sets x only, giving {2,1}. Layer e's ",3" leaves x at 0. e also takes the defaults of pen
// 1, an empty colour and scale {1,1}.
TEST(kvVectorIconsTest, LoadsSizeColourAndLayers) {
  TIconText text(
      "object I:vi\r\n"
      "size = 12,8\r\n"
      "color = #00FF00\r\n"
      "object a:vl\r\n"
      "path = M 1,1 l 2,0 l 0,2 z\r\n"
      "pen = 2.5\r\n"
      "color = #FF0000\r\n"
      "pos = 1.5,-2\r\n"
      "scale = 2\r\n"
      "end\r\n"
      "object b:VL\r\n"  // the type must be exactly vl
      "path = M 0,0 l 1,1 l 1,0 z\r\n"
      "end\r\n"
      "object c:vl\r\n"
      "path = \r\n"  // empty: skipped
      "end\r\n"
      "object d:vl\r\n"
      "path = M 0,0 l 1,1 x\r\n"  // bad data: skipped
      "end\r\n"
      "object e:vl\r\n"
      "path = M 0,0 l 4,0 l 0,4\r\n"
      "pos = ,3\r\n"
      "end\r\n"
      "end\r\n");
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(text.Object));
  EXPECT_EQ(icon->Size, (TFloatPoint{12, 8}));
  EXPECT_EQ(icon->ColorText, u"#00FF00");
  ASSERT_EQ(icon->LayerCount, 2);
  TIconLayer* a = icon->Layer(0);
  EXPECT_EQ(a->Index, 0);
  EXPECT_EQ(a->Path.Count, 3);
  EXPECT_FLOAT_EQ(a->Pen, 2.5f);
  EXPECT_EQ(a->ColorText, u"#FF0000");
  EXPECT_EQ(a->Pos, (TFloatPoint{1.5f, -2}));
  EXPECT_EQ(a->Scale, (TFloatPoint{2, 1}));
  TIconLayer* e = icon->Layer(1);
  EXPECT_EQ(e->Path.Count, 3);
  EXPECT_FLOAT_EQ(e->Pen, 1);
  EXPECT_EQ(e->ColorText, u"");
  EXPECT_EQ(e->Pos, (TFloatPoint{0, 3}));
  EXPECT_EQ(e->Scale, (TFloatPoint{1, 1}));
}

// A layer given back after bad path data must not lend what it had read to
// the layer that takes its place.
TEST(kvVectorIconsTest, RejectedLayerLeavesNothingBehind) {
  // Layer a fails on "1-1". Layer b then takes its slot, and its count of 2 (move and line) shows
  // that a's three entries were not kept.
  TIconText text(
      "object I:vi\r\n"
      "size = 4,4\r\n"
      "object a:vl\r\n"
      "path = M 0,0 l 4,0 l 0,4 l 1-1\r\n"
      "end\r\n"
      "object b:vl\r\n"
      "path = M 0,0 l 1,0\r\n"
      "end\r\n"
      "end\r\n");
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(text.Object));
  ASSERT_EQ(icon->LayerCount, 1);
  EXPECT_EQ(icon->Layer(0)->Path.Count, 2);
}

TEST(kvVectorIconsTest, LoadFailures) {
  // Width 0, negative height, a path that does not start with a move, and an icon with no layers
  // all fail, and each leaves LayerCount at 0.
  const char* texts[] = {
      "object I:vi\r\nsize = 0,5\r\nobject a:vl\r\npath = M 0,0 l 1,1\r\nend\r\nend\r\n",
      "object I:vi\r\nsize = 5,-1\r\nobject a:vl\r\npath = M 0,0 l 1,1\r\nend\r\nend\r\n",
      "object I:vi\r\nsize = 5,5\r\nobject a:vl\r\npath = L 1,1\r\nend\r\nend\r\n",
      "object I:vi\r\nsize = 5,5\r\nend\r\n",
  };
  for (const char* t : texts) {
    TIconText text(t);
    TRef<TVectorIcon> icon = New<TVectorIcon>();
    EXPECT_FALSE(icon->LoadFromIni(text.Object)) << t;
    EXPECT_EQ(icon->LayerCount, 0);
  }
  // A missing size counts 1 by 1.
  TIconText unsized("object I:vi\r\nobject a:vl\r\npath = M 0,0 l 1,1 l 0,1\r\nend\r\nend\r\n");
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  EXPECT_TRUE(icon->LoadFromIni(unsized.Object));
  EXPECT_EQ(icon->Size, (TFloatPoint{1, 1}));
}

// Loading again reuses the layer objects and empties their figures first.
TEST(kvVectorIconsTest, ReloadReusesLayers) {
  // Loading the one-layer text after the two-layer one keeps the same first layer object and keeps
  // the second object in Layers. The second object's path is emptied while LayerCount drops to 1.
  // Loading two layers again fills that object with its own index and path.
  TIconText two(
      "object I:vi\r\nsize = 4,4\r\n"
      "object a:vl\r\npath = M 0,0 l 4,0 l 0,4\r\nend\r\n"
      "object b:vl\r\npath = M 0,0 l 1,0 l 0,1\r\nend\r\nend\r\n");
  TIconText one("object I:vi\r\nsize = 4,4\r\nobject a:vl\r\npath = M 1,1 l 1,0\r\nend\r\nend\r\n");
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(two.Object));
  TIconLayer* first = icon->Layer(0);
  ASSERT_TRUE(icon->LoadFromIni(one.Object));
  EXPECT_EQ(icon->LayerCount, 1);
  EXPECT_EQ(icon->Layers->Count(), 2);
  EXPECT_EQ(icon->Layer(0), first);
  EXPECT_EQ(first->Path.Count, 2);
  EXPECT_EQ(icon->Layer(1)->Path.Count, 0);
  ASSERT_TRUE(icon->LoadFromIni(two.Object));
  EXPECT_EQ(icon->Layer(1)->Index, 1);
  EXPECT_EQ(icon->Layer(1)->Path.Count, 3);
}

// The arrow of 5 × 9 drawn at 20 × 20: scale 2.22, an 11 × 20 picture,
// turned by quarter turns clockwise.
TEST(kvVectorIconsTest, RenderKeepsProportionsAndTurns) {
  // The fit takes the smaller factor: 20/9 ≈ 2.22 from the height. The width is 5 × 2.22 = 11.1,
  // which gives 11 pixels. Negative angles and angles past a full turn land on a quarter turn:
  // -270 and 450 draw like 90, -450 and -90 like 270, and 360 like 0.
  TIconText text(ArrowText);
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(text.Object));
  struct Case {
    int32_t Angle, Width, Height;
    TPoint Inside, Outside;
  } cases[] = {
      {0, 11, 20, {1, 10}, {10, 1}},    {90, 20, 11, {10, 1}, {1, 10}},  {180, 11, 20, {9, 10}, {0, 1}},
      {270, 20, 11, {10, 9}, {1, 0}},   {-270, 20, 11, {10, 1}, {1, 10}}, {450, 20, 11, {10, 1}, {1, 10}},
      {-450, 20, 11, {10, 9}, {1, 0}},  {-90, 20, 11, {10, 9}, {1, 0}},   {360, 11, 20, {1, 10}, {10, 1}},
  };
  const TARGB color = 0xFF2040C0;
  for (const Case& c : cases) {
    // An inside pixel has the exact colour. An outside pixel is the same colour with its alpha
    // removed, because the background is filled at alpha 0.
    TRef<TImage> image = icon->Render(20, 20, color, c.Angle);
    ASSERT_TRUE(image) << c.Angle;
    TBitmap* bitmap = image->GetBitmap();
    EXPECT_EQ(bitmap->Width, c.Width) << c.Angle;
    EXPECT_EQ(bitmap->Height, c.Height) << c.Angle;
    EXPECT_EQ(PixelOf(image.get(), c.Inside.X, c.Inside.Y), ARGBToFColorA(color)) << c.Angle;
    EXPECT_EQ(PixelOf(image.get(), c.Outside.X, c.Outside.Y), ARGBToFColorA(StripAlpha(color))) << c.Angle;
  }
  // At a quarter turn the icon's top-left corner lands at the top right.
  TRef<TImage> turned = icon->Render(20, 20, color, 90);
  // At 90 degrees the picture is 20 × 11. The covered corner (19,0) and the empty (0,10) show a
  // clockwise turn rather than a mirror.
  EXPECT_GT(PixelOf(turned.get(), 19, 0).A, 0);
  EXPECT_EQ(PixelOf(turned.get(), 0, 10).A, 0);
  // The transform of the last layer stays installed.
  EXPECT_EQ(icon->Factor, (TFloatPoint{20.0f / 9, -20.0f / 9}));
}

// Layers are drawn in order with their own colours, offsets and scales; the
// background is the icon's colour at alpha 0; colour texts go through the
// resolver when one is set.
TEST(kvVectorIconsTest, LayerColoursOffsetsAndResolver) {
  // Layer a fills the whole 10 × 10 in red. Layer b's unit square is scaled by 4,2 and moved by
  // 2,3, so it covers x 2..5 and y 3..4. There its colour, with alpha 128 from ",128", blends over
  // the red.
  TIconText text(
      "object I:vi\r\nsize = 10,10\r\ncolor = #0000FF\r\n"
      "object a:vl\r\npath = M 0,0 l 10,0 l 0,10 l -10,0 z\r\ncolor = #FF0000\r\nend\r\n"
      "object b:vl\r\npath = M 0,0 l 1,0 l 0,1 l -1,0 z\r\ncolor = #00FF00,128\r\npos = 2,3\r\nscale = 4,2\r\nend\r\n"
      "end\r\n");
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(text.Object));
  TRef<TImage> image = icon->Render(10, 10, 0xFF000000, 0);
  TFColorA red = ARGBToFColorA(0xFFFF0000), mixed = red;
  BlendPixelOver(mixed, 0x8000FF00);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x)
      ASSERT_EQ(PixelOf(image.get(), x, y), x >= 2 && x < 6 && y >= 3 && y < 5 ? mixed : red) << x << "," << y;

  std::vector<UnicodeString> asked;
  // The resolver is asked for the icon's colour first and then for each layer's colour in layer
  // order. Each call gets the colour passed to Render as its default.
  icon->OnGetColor = [&](const UnicodeString& colorText, TARGB defaultColor) {
    asked.push_back(colorText);
    EXPECT_EQ(defaultColor, 0xFF101010u);
    return colorText == u"#0000FF" ? TARGB(0xFF0000FF) : TARGB(0xFF404040);
  };
  image = icon->Render(20, 20, 0xFF101010, 0);
  EXPECT_EQ(asked, (std::vector<UnicodeString>{u"#0000FF", u"#FF0000", u"#00FF00,128"}));
  EXPECT_EQ(PixelOf(image.get(), 0, 0), ARGBToFColorA(0xFF404040));
  // Texts that do not resolve take the default.
  icon->OnGetColor = nullptr;
  icon->Layer(0)->ColorText = u"";
  image = icon->Render(10, 10, 0xFF123456, 0);
  EXPECT_EQ(PixelOf(image.get(), 9, 9), ARGBToFColorA(0xFF123456));
}

// A resolver that fails leaves the painter ready for the next icon.
TEST(kvVectorIconsTest, FailingResolverEndsThePass) {
  TIconText text(ArrowText);
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(text.Object));
  int32_t calls = 0;
  // The second call is layer p's colour, after the icon's own colour, so the throw happens in the
  // middle of painting.
  icon->OnGetColor = [&](const UnicodeString&, TARGB d) {
    if (++calls == 2) throw TCommonException(u"no colour");
    return d;
  };
  EXPECT_THROW(icon->Render(10, 10, 0xFF000000, 0), TCommonException);
  EXPECT_FALSE(icon->Painter->InPass());
  EXPECT_TRUE(icon->Render(10, 10, 0xFF000000, 0));
}

// An icon that covers no pixel at the size asked for draws nothing: too
// thin, drawn at no size, or so small that its scale is no number.
TEST(kvVectorIconsTest, IconsCoveringNoPixelDrawNothing) {
  struct {
    const char* Size;
    int32_t W, H;
  } cases[] = {{"13,0.03", 16, 16}, {"5,9", 0, 20}, {"5,9", 20, 0}, {"1e-40,1e-40", 16, 16}};
  for (const auto& c : cases) {
    TIconText text(AnsiString("object I:vi\r\nsize = ") + c.Size +
                   "\r\nobject p:vl\r\npath = m 0,0 l 5,4.5 l -5,4.5 l 0,-9\r\nend\r\nend\r\n");
    TRef<TVectorIcon> icon = New<TVectorIcon>();
    ASSERT_TRUE(icon->LoadFromIni(text.Object)) << c.Size;
    EXPECT_FALSE(icon->Render(c.W, c.H, 0xFF000000, 0)) << c.Size << " at " << c.W << "x" << c.H;
    EXPECT_FALSE(icon->Painter->InPass());
  }
}

TEST(kvVectorIconsTest, RenderOfAnIconThatDidNotLoad) {
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  // An icon that never loaded has a zero size, so BeginPaint asserts. The painter must still end
  // up outside a pass afterwards.
  EXPECT_EQ(AssertionMessage([&] { icon->Render(10, 10, 0, 0); }),
            "TRasterHelper.BeginPaint: W or H = 0 (kvRasterizerUtils, line 336)");
  EXPECT_FALSE(icon->Painter->InPass());
}

// The built-in styles text reads as object text, and every icon in it
// loads and draws.
TEST(kvVectorIconsTest, DefaultStylesText) {
  // FindSection returns the file itself for a missing section, which is why each found section is
  // compared against file.get().
  TRef<TIniFile> file = LoadIni(AnsiString(DefaultStylesText));
  std::vector<UnicodeString> sections;
  for (const char16_t* name : {u"lightcolors", u"darkcolors", u"icons", u"default", u"edit", u"txt", u"btn", u"spdbtn",
                               u"scroll", u"checkbox", u"radiobtn", u"light_spdbtn", u"light_btn"})
    EXPECT_NE(file->FindSection(name), file.get()) << UnicodeToStdUtf8(name);
  EXPECT_EQ(file->ReadString(u"lightcolors", u"selfone", u""), u"#1080C0");
  EXPECT_EQ(file->ReadString(u"darkcolors", u"min", u""), u"#383838");
  TIniList* icons = file->FindSection(u"icons");
  struct Case {
    const char16_t* Name;
    float W, H;
  } cases[] = {{u"Arrow", 5, 9},     {u"CheckBox", 13, 13},    {u"Check", 13, 13},   {u"CheckNet", 13, 13},
               {u"CheckOpt", 13, 13}, {u"DropDownSep", 16, 21}, {u"DropDown", 16, 21}};
  TRef<TVectorIcon> icon = New<TVectorIcon>();
  for (const Case& c : cases) {
    TIniObject* obj = icons->FindObject(c.Name);
    ASSERT_NE(obj, nullptr) << UnicodeToStdUtf8(c.Name);
    ASSERT_TRUE(icon->LoadFromIni(obj)) << UnicodeToStdUtf8(c.Name);
    EXPECT_EQ(icon->Size, (TFloatPoint{c.W, c.H}));
    // Each icon is drawn at twice its size and must paint more than 10 pixels, so a path that
    // draws nothing is caught.
    TRef<TImage> image = icon->Render(int32_t(c.W * 2), int32_t(c.H * 2), 0xFF000000, 0);
    int32_t painted = 0;
    for (int32_t y = 0; y < image->GetBitmap()->Height; ++y)
      for (int32_t x = 0; x < image->GetBitmap()->Width; ++x) painted += PixelOf(image.get(), x, y).A > 0;
    EXPECT_GT(painted, 10) << UnicodeToStdUtf8(c.Name);
  }
  TIniObject* arrow = icons->FindObject(u"Arrow");
  EXPECT_EQ(arrow->FirstObject()->ReadString(u"path", u""), u"m 0,0 l 5,4.5 l -5,4.5 l 0,-9");
  // The colour of DropDownSep's layer is a plain number, not a "#" text, and it is read back as
  // written.
  EXPECT_EQ(icons->FindObject(u"DropDownSep")->FirstObject()->ReadString(u"color", u""), u"0.4");
}

}  // namespace
