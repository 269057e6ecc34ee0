#include "engine/NavBar2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/sxStringUtils.h"
#include "imaging/PictureBudget.h"
#include "imaging/kvColors.h"
#include "imaging/kvHSLUtils.h"
#include "tests/core/IniTestUtils.h"
#include "tests/engine/NavTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/Utf8Text.h"

namespace {

// Three cells in a row; the buttons sit in the middle one. Buttons are 6 x 4
// backgrounds with a 2 x 2 picture in their centre.
const std::string Description = R"(
[Common]
RecommendedScale=1.5
ColsCount=3
RowsCount=1
[CellWithObjects]
Cell=2,1
LeftOffset=2
RightOffset=3
TopOffset=2
BottomOffset=1
[Cell(1:1)]
TextureType=repeat
Bounds=0,0,4,6
flnm_Texture=Cells.bmp
[Cell(2:1)]
Bounds=4,0,2,6
flnm_Texture=cells.bmp
[Cell(3:1)]
Bounds = 6 , 0 , 5 , 6
flnm_Texture=cells.bmp
[Objects]
Count=3
[Object1]
Space=1
Left=100
[Object2]
Space=1
ShiftPressed=1
[Object3]
GrayNormal=1
[ACTION-home]
BgTextureNormalBounds=0,0,6,4
BgTextureHoverBounds=0,4,6,4
BgTexturePressedBounds=0,8,6,4
flnm_BgTextureNormal=buttons.bmp
BtnTextureNormalBounds=6,0,2,2
BtnTextureHoverBounds=6,2,2,2
BtnTexturePressedBounds=6,4,2,2
flnm_BtnTextureNormal=buttons.bmp
[Action-Home]
[Action-unknown]
[ Action-pause ]
BgTextureNormalBounds=0,0,6,4
BgTextureHoverBounds=0,4,6,4
BgTexturePressedBounds=0,8,6,4
flnm_BgTextureNormal=buttons.bmp
BtnTextureNormalBounds=6,0,2,2
BtnTextureHoverBounds=6,2,2,2
BtnTexturePressedBounds=6,4,2,2
flnm_BtnTextureNormal=buttons.bmp
flnm_BtnTextureNormalPlay=play.bmp
[action-exit]
BgTextureNormalBounds=0,0,6,4
flnm_BgTextureNormal=buttons.bmp
BtnTextureNormalBounds=6,0,2,2
flnm_BtnTextureNormal=buttons.bmp
)";

constexpr TARGB BgNormal = 0xFF101010, BgHover = 0xFF202020, BgPressed = 0xFF303030;
constexpr TARGB BtnNormal = 0xFFA00000, BtnHover = 0xFF00A000, BtnPressed = 0xFF0000A0, Play = 0xFFC0C000;

// Each cell texture pixel tells its place: red = 10 x, green = 10 y.
TRef<TSysBitmap> CellTexture() {
  TRef<TSysBitmap> b = NewSysBitmap(11, 6, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 11; ++x) b->Rows32(y)[x] = TFColorA{1, uint8_t(10 * y), uint8_t(10 * x), 255};
  return b;
}

TRef<TSysBitmap> ButtonTexture() {
  TRef<TSysBitmap> b = Solid(8, 12, 0);
  FillSysBitmapRect(b.get(), TRect{0, 0, 6, 4}, BgNormal);
  FillSysBitmapRect(b.get(), TRect{0, 4, 6, 8}, BgHover);
  FillSysBitmapRect(b.get(), TRect{0, 8, 6, 12}, BgPressed);
  FillSysBitmapRect(b.get(), TRect{6, 0, 8, 2}, BtnNormal);
  FillSysBitmapRect(b.get(), TRect{6, 2, 8, 4}, BtnHover);
  FillSysBitmapRect(b.get(), TRect{6, 4, 8, 6}, BtnPressed);
  return b;
}

class NavBar2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Files[u"c:\\show\\cells.bmp"] = CellTexture();
    Files[u"c:\\show\\buttons.bmp"] = ButtonTexture();
    Files[u"c:\\show\\play.bmp"] = Solid(8, 8, Play);
    Bar = New<TNavBar>();
    Bar->ShowBackground = true;
    Bar->OnLoadPicture = [this](TCustomNavBar*, const UnicodeString& path) -> TRef<TImage> {
      Loaded.push_back(path);
      auto found = Files.find(LowerCase(path));
      if (found != Files.end()) return ImageFromBitmap(found->second.get(), true, path);
      auto picture = Pictures.find(LowerCase(path));
      return picture == Pictures.end() ? nullptr : picture->second;
    };
    Bar->OnBitmapChanged = [this](TCustomNavBar*, const TRect& dirty) { Changes.push_back(dirty); };
    Bar->OnButtonClick = [this](TCustomNavBar*, int32_t index) { Clicks.push_back(index); };
  }

  void Load(const std::string& text = Description) {
    TRef<TIniFile> file = LoadIni(text);
    ASSERT_TRUE(file);
    Bar->LoadDescription(file, u"C:\\show\\");
  }
  // Loads the description and shows home, pause and exit.
  void LoadAndShow() {
    Load();
    Bar->SetButtons(std::vector<int32_t>{0, 1, 2});
  }
  TARGB Pixel(int32_t x, int32_t y) { return FColorAToARGB(Bar->Bitmap->Rows32(y)[x]); }
  // The colours at a button's background corner and at its picture.
  std::pair<TARGB, TARGB> Look(int32_t index) {
    const TNavObject& o = Bar->Objects[size_t(index)];
    int32_t shift = o.State == nsPressed ? o.ShiftPressed : 0;
    return {Pixel(o.Left + shift, o.Top + shift), Pixel(o.Left + 2 + shift, o.Top + 1 + shift)};
  }

  std::map<UnicodeString, TRef<TSysBitmap>> Files;
  std::map<UnicodeString, TRef<TImage>> Pictures;  // files read through their decoder
  std::vector<UnicodeString> Loaded;
  std::vector<TRect> Changes;
  std::vector<int32_t> Clicks;
  TRef<TNavBar> Bar;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(NavBar2Test, DescriptionOffersStandardNamesAndLaysOutTheGrid) {
  LoadAndShow();
  // Lower-case names behind a prefix in any case; "Home" and unknown names
  // are not offered.
  ASSERT_EQ(Bar->ActionNames->GetCount(), 3);
  EXPECT_EQ(Bar->ActionNames->GetString(0), u"home");
  EXPECT_EQ(Bar->ActionNames->GetString(1), u"pause");
  EXPECT_EQ(Bar->ActionNames->GetString(2), u"exit");
  EXPECT_FLOAT_EQ(Bar->DefaultScale, 1.5f);
  EXPECT_EQ(Bar->GetCell(3, 1)->Bounds, (TRect{6, 0, 11, 6}));
  EXPECT_EQ(Bar->GetCell(4, 1), nullptr);
  EXPECT_EQ(Bar->GetCell(0, 1), nullptr);

  // Objects cell: 2 + 3 + 3 x 6 + 1 + 1 wide, 2 + 1 + 4 high; its row
  // takes its height, its column its width.
  EXPECT_EQ(Bar->GetCell(2, 1)->CellWidth, 25);
  EXPECT_EQ(Bar->GetCell(1, 1)->CellHeight, 7);
  EXPECT_EQ(Bar->Width, 4 + 25 + 5);
  EXPECT_EQ(Bar->Height, 7);
  std::vector<std::pair<int32_t, int32_t>> places;
  for (const TNavObject& o : Bar->Objects) places.emplace_back(o.Left, o.Top);
  EXPECT_EQ(places, (std::vector<std::pair<int32_t, int32_t>>{{6, 2}, {13, 2}, {20, 2}}));
  ASSERT_TRUE(Bar->Bitmap);
  EXPECT_EQ(Bar->Bitmap->Width, 34);
  EXPECT_EQ(Changes.back(), (TRect{0, 0, 34, 7}));

  // Each file loads once, by its name in any case, from the folder.
  EXPECT_EQ(Loaded,
            (std::vector<UnicodeString>{u"C:\\show\\Cells.bmp", u"C:\\show\\buttons.bmp", u"C:\\show\\play.bmp"}));

  // The description caps the number of buttons.
  Bar->SetButtons(std::vector<int32_t>{2, 1, 0, 1, 2});
  EXPECT_EQ(Bar->Objects.size(), 3u);
  Bar->SetButtons({});
  EXPECT_TRUE(Bar->Buttons.empty());
  EXPECT_TRUE(Bar->Objects.empty());
}

TEST_F(NavBar2Test, DamagedDescriptionsFailClearlyOrFallBack) {
  const std::string bounds0 =
      "Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But QIV found only 0 values. "
      "(NavBar2, line 384)";
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> ids;
    std::string message;  // empty: loads and shows
  } cases[] = {
      {"cell with one value",
       Replace(Description, "Cell=2,1", "Cell=2"),
       {},
       "Incorrect number of parameters in field \"Cell\" (NavBar2, line 421)"},
      {"cell outside the grid",
       Replace(Description, "Cell=2,1", "Cell=2,2"),
       {},
       "The cell with objects lies outside the grid of cells (NavBar2, line 425)"},
      {"cell bounds of three values",
       Replace(Description, "Bounds=4,0,2,6", "Bounds=4,0,2"),
       {},
       "Incorrect number of parameters in field \"Bounds\" in [Cell(2:1)] (NavBar2, line 436)"},
      {"a quoted comma does not split",
       Replace(Description, "Bounds=4,0,2,6", "Bounds=\"4,0\",2,6"),
       {},
       "Incorrect number of parameters in field \"Bounds\" in [Cell(2:1)] (NavBar2, line 436)"},
      // Each cell needs a section: a huge grid fails at its first missing cell.
      {"huge grid",
       Replace(Description, "RowsCount=1", "RowsCount=2000000000"),
       {},
       "Incorrect number of parameters in field \"Bounds\" in [Cell(1:2)] (NavBar2, line 436)"},
      {"button without background bounds",
       Replace(Description, "[action-exit]\nBgTextureNormalBounds=0,0,6,4", "[action-exit]"),
       {2},
       bounds0},
      {"button id not offered", Description, {0, 7}, "Button id outside the offered buttons (NavBar2, line 460)"},
      {"buttons but no grid",
       Replace(Description, "ColsCount=3", "ColsCount=0"),
       {0},
       "The cell with objects lies outside the grid of cells (NavBar2, line 425)"},
      {"picture too large",
       Replace(Description, "Bounds=0,0,4,6", "Bounds=0,0,999999999,6"),
       {0},
       "The navigation bar is too large (NavBar2, line 470)"},
      {"negative counts", Replace(Replace(Description, "ColsCount=3", "ColsCount=-3"), "Count=3", "Count=-1"), {0}, ""},
      {"empty tile", Replace(Description, "Bounds=0,0,4,6", "Bounds=0,0,0,6"), {0, 1}, ""},
      {"missing texture file", Replace(Description, "flnm_Texture=Cells.bmp", "flnm_Texture=none.bmp"), {0}, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    std::string message = MessageOf([&] {
      Load(c.text);
      Bar->SetButtons(c.ids);
      Bar->HandleMouse(1, 0, 7, 3, 1);
      Bar->HandleMouse(1, 0, 7, 3, 2);
    });
    EXPECT_EQ(message, c.message) << c.name;
  }
  // A texture file that cannot be read leaves its cell transparent.
  EXPECT_EQ(AlphaOf(Pixel(0, 0)), 0);
  EXPECT_NE(AlphaOf(Pixel(30, 0)), 0);

  SetUp();
  Bar->OnLoadPicture = nullptr;
  EXPECT_EQ(MessageOf([&] { LoadAndShow(); }), "OnLoadPicture is not set (NavBar2, line 512)");
}

TEST_F(NavBar2Test, BackgroundTilesAndButtonsAreDrawnIntoThePicture) {
  LoadAndShow();
  // Cell 1 tiles its 4 x 6 part: row 6 of the 7-high cell repeats row 0.
  EXPECT_EQ(Pixel(3, 5), MakeARGB(30, 50, 1, 255));
  EXPECT_EQ(Pixel(3, 6), MakeARGB(30, 0, 1, 255));
  // Cell 2 is 25 wide from a 2-wide part starting at column 4.
  EXPECT_EQ(Pixel(4, 0), MakeARGB(40, 0, 1, 255));
  EXPECT_EQ(Pixel(7, 0), MakeARGB(50, 0, 1, 255));
  EXPECT_EQ(Pixel(29, 1), MakeARGB(60, 10, 1, 255));
  // Buttons: background then picture, centred.
  EXPECT_EQ(Look(0), std::make_pair(BgNormal, BtnNormal));
  EXPECT_EQ(Pixel(6 + 1, 2 + 1), BgNormal);
  // A grey normal picture: the average of its channels.
  EXPECT_EQ(Look(2).second, MakeARGB(0xA0 / 3, 0xA0 / 3, 0xA0 / 3, 255));

  // Without the background only the buttons are drawn.
  SetUp();
  Bar->ShowBackground = false;
  LoadAndShow();
  EXPECT_EQ(AlphaOf(Pixel(3, 5)), 0);
  EXPECT_EQ(AlphaOf(Pixel(12, 2)), 0);  // the space between two buttons
  EXPECT_EQ(Look(1), std::make_pair(BgNormal, BtnNormal));

  // The hue turns the whole picture.
  TRef<TSysBitmap> plain = Bar->Bitmap;
  SetUp();
  Bar->ShowBackground = false;
  Bar->Hue = 120 + 360;
  LoadAndShow();
  ShiftBitmapHSL(plain.get(), TRect{0, 0, plain->Width, plain->Height}, nullptr, 120, 0, 0);
  for (int32_t y = 0; y < plain->Height; ++y)
    for (int32_t x = 0; x < plain->Width; ++x) ASSERT_EQ(Pixel(x, y), FColorAToARGB(plain->Rows32(y)[x]));
}

TEST_F(NavBar2Test, PartsAreGreyedFadedAndCut) {
  TRef<TSysBitmap> texture = Solid(4, 4, MakeARGB(30, 60, 120, 200));
  TRef<TBmpCacheItem> item = New<TBmpCacheItem>(ImageFromBitmap(texture.get(), true, u"t"));
  struct Case {
    bool gray, disabled;
    TARGB pixel;
  } cases[] = {
      {false, false, MakeARGB(30, 60, 120, 200)},
      {true, false, MakeARGB(70, 70, 70, 200)},
      {false, true, MakeARGB(70, 70, 70, 50)},
      {true, true, MakeARGB(70, 70, 70, 50)},
  };
  for (const Case& c : cases) item->Want(TRect{1, 1, 3, 4}, c.gray, c.disabled);
  // Reaching past the picture: cut where it lies on the picture.
  item->Want(TRect{-2, 2, 2, 1 << 20}, false, false);
  item->Want(TRect{5, 5, 7, 7}, false, false);
  EXPECT_EQ(item->PartsBytes(0), (4 * 2 * 3 + 2 * 2) * 4);
  item->MakeLevel(0);
  for (const Case& c : cases) {
    TRect rect{1, 1, 3, 4};
    TSysBitmap* part = item->GetPart(rect, c.gray, c.disabled);
    ASSERT_TRUE(part);
    EXPECT_NE(part, texture.get()) << "a copy of the part, not the picture";
    EXPECT_EQ(rect, (TRect{0, 0, 2, 3}));
    EXPECT_EQ((TPoint{part->Width, part->Height}), (TPoint{2, 3}));
    EXPECT_EQ(FColorAToARGB(part->Rows32(2)[1]), c.pixel) << c.gray << c.disabled;
  }
  TRect past{-2, 2, 2, 1 << 20};
  TSysBitmap* part = item->GetPart(past, false, false);
  ASSERT_TRUE(part);
  EXPECT_EQ((TPoint{part->Width, part->Height}), (TPoint{2, 2}));
  EXPECT_EQ(past, (TRect{-2, 0, 2, (1 << 20) - 2})) << "moved by where the part starts";
  TRect outside{5, 5, 7, 7}, unasked{0, 0, 1, 1};
  EXPECT_EQ(item->GetPart(outside, false, false), nullptr);
  EXPECT_EQ(item->GetPart(unasked, false, false), nullptr);
  TRef<TBmpCacheItem> missing = New<TBmpCacheItem>(nullptr);
  missing->Want(TRect{0, 0, 2, 2}, true, false);
  missing->MakeLevel(0);
  TRect rect{0, 0, 2, 2};
  EXPECT_EQ(missing->GetPart(rect, true, false), nullptr);
}

// A bar of 2048-pixel cells and buttons shown 100 pixels high is made at
// the level of its design that is still as high (128 pixels: each length
// halved four times), its pictures read from their files at that level
// and charged: none is decoded whole. A design too large for any picture
// is drawn so too. Pictures that do not fit in what is left of the budget
// leave the bar unmade, with nothing charged.
TEST_F(NavBar2Test, ABarShownFarSmallerThanItsDesignIsMadeAtItsLevel) {
  const std::string description = R"(
[Common]
ColsCount=3
RowsCount=1
[CellWithObjects]
Cell=2,1
[Cell(1:1)]
Bounds=0,0,2048,2048
flnm_Texture=left.png
[Cell(2:1)]
Bounds=0,0,2048,2048
flnm_Texture=left.png
[Cell(3:1)]
Bounds=0,0,2048,2048
flnm_Texture=right.png
[Objects]
Count=1
[ACTION-home]
BgTextureNormalBounds=0,0,2048,2048
flnm_BgTextureNormal=button.png
BtnTextureNormalBounds=1024,0,1024,1024
flnm_BtnTextureNormal=button.png
)";
  auto png = [](uint32_t left, uint32_t right) {
    TBytes bytes = EncodePng({.Width = 2048, .Height = 2048, .Pixel = [left, right](int x, int) {
                                return x < 1024 ? left : right;
                              }});
    return AnsiString(bytes.begin(), bytes.end());
  };
  const std::pair<const char16_t*, AnsiString> files[] = {{u"c:\\show\\left.png", png(0x102030, 0x102030)},
                                                          {u"c:\\show\\right.png", png(0x405060, 0x405060)},
                                                          {u"c:\\show\\button.png", png(0x708090, 0xA0B0C0)}};
  auto pictures = [&] {
    for (const auto& [name, bytes] : files) Pictures[name] = LoadImageFromBytes(bytes, name);
  };
  const int64_t whole = int64_t(2048) * 2048 * 3;
  struct Case {
    const char* Name;
    std::string Text;
    int32_t Width;  // at level 4
  } cases[] = {
      {"three cells", description, 3 * 128},
      {"a design too large for a picture", Replace(description, "Bounds=0,0,2048,2048\nflnm_Texture=right.png",
                                                   "Bounds=0,0,150000,2048\nflnm_Texture=right.png"),
       2 * 128 + 9375},
  };
  for (const Case& c : cases) {
    SetUp();
    const int64_t start = DecodedPictures().InUse();
    pictures();
    Bar->DrawnHeight = 100;
    Load(c.Text);
    Bar->SetButtons(std::vector<int32_t>{0});
    EXPECT_EQ(Bar->Level, 4) << c.Name;
    EXPECT_EQ(Bar->Width, c.Width) << c.Name;
    EXPECT_EQ(Bar->Height, 128) << c.Name;
    ASSERT_TRUE(Bar->Bitmap) << c.Name;
    EXPECT_EQ(Pixel(10, 64), 0xFF102030u) << c.Name;
    EXPECT_EQ(Pixel(128 + 4, 4), 0xFF708090u) << c.Name << ": the button's background";
    EXPECT_EQ(Pixel(128 + 64, 64), 0xFFA0B0C0u) << c.Name << ": its picture, the file's right half";
    EXPECT_EQ(Pixel(256 + 10, 64), 0xFF405060u) << c.Name;
    const int64_t held = DecodedPictures().InUse() - start;
    EXPECT_GT(held, 0) << c.Name << ": the levels are charged";
    EXPECT_LT(held, whole) << c.Name << ": less than one of the pictures whole";
    Bar = nullptr;
    Pictures.clear();
    EXPECT_EQ(DecodedPictures().InUse(), start) << c.Name;
  }

  SetUp();
  pictures();
  const int64_t saved = DecodedPictures().GetLimit();
  const int64_t start = DecodedPictures().InUse();
  DecodedPictures().SetLimit(start + 100 * 1024);
  Bar->DrawnHeight = 100;
  std::string message = MessageOf([&] {
    Load(description);
    Bar->SetButtons(std::vector<int32_t>{0});
  });
  DecodedPictures().SetLimit(saved);
  EXPECT_EQ(message.rfind("The navigation bar's pictures take", 0), 0u) << message;
  EXPECT_EQ(DecodedPictures().InUse(), start) << "nothing was made";
  Pictures.clear();
}

// A bar drawn as designed whose cells are 4 x 4 and whose button is 20 x 20,
// each cut from a picture of 2048 x 2048, holds what it draws: the parts,
// charged, not the pictures. With room for one picture read whole at a
// time, and not for all of them held, the bar is made and drawn, from
// PNGs and from JPEGs alike.
TEST_F(NavBar2Test, SmallButtonsCutFromLargePicturesAreChargedAsCut) {
  const std::string description = R"(
[Common]
ColsCount=3
RowsCount=1
[CellWithObjects]
Cell=2,1
[Cell(1:1)]
Bounds=100,200,4,4
flnm_Texture=a.pic
[Cell(2:1)]
Bounds=0,0,4,4
flnm_Texture=b.pic
[Cell(3:1)]
Bounds=2044,2044,4,4
flnm_Texture=c.pic
[Objects]
Count=1
[ACTION-home]
BgTextureNormalBounds=0,0,20,20
flnm_BgTextureNormal=d.pic
BtnTextureNormalBounds=2038,1000,10,10
flnm_BtnTextureNormal=e.pic
)";
  // Each picture tells where a pixel is: red below 1024 rows, green right
  // of 1024 columns, blue its own.
  auto colour = [](uint32_t blue, int x, int y) {
    return (y < 1024 ? 0x800000u : 0u) | (x >= 1024 ? 0x8000u : 0u) | blue;
  };
  auto png = [&](uint32_t blue) {
    return EncodePng({.Width = 2048, .Height = 2048, .Pixel = [&, blue](int x, int y) { return colour(blue, x, y); }});
  };
  auto jpeg = [&](uint32_t blue, bool progressive) {
    return EncodeJpeg({.Width = 2048, .Height = 2048, .Progressive = progressive,
                       .Sample = [&, blue](int x, int y, int c) { return uint8_t(colour(blue, x, y) >> (16 - 8 * c)); }});
  };
  struct TCase {
    const char* Name;
    std::function<TBytes(uint32_t blue)> File;
    const char16_t* Extension;
    int32_t Tolerance;  // of a channel, for a lossy file
  } cases[] = {
      {"PNG", png, u".png", 0},
      {"baseline JPEG", [&](uint32_t blue) { return jpeg(blue, false); }, u".jpg", 4},
      {"progressive JPEG", [&](uint32_t blue) { return jpeg(blue, true); }, u".jpg", 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    TPictureBudget& budget = DecodedPictures();
    const int64_t before = budget.InUse();
    for (uint32_t i = 0; i < 5; ++i) {
      const UnicodeString name = UnicodeString(u"c:\\show\\") + char16_t(u'a' + i) + u".pic";
      const TBytes bytes = c.File(0x10 * (i + 1));
      Pictures[name] = LoadImageFromBytes(AnsiString(bytes.begin(), bytes.end()),
                                          UnicodeString(u"c:\\show\\") + char16_t(u'a' + i) + c.Extension);
    }
    const int64_t saved = budget.GetLimit(), start = budget.InUse();
    const int64_t whole = int64_t(2048) * 2048 * 4;
    budget.SetLimit(start + 2 * whole);
    Bar->DrawnHeight = 24;
    std::string failure = MessageOf([&] {
      Load(description);
      Bar->SetButtons(std::vector<int32_t>{0});
    });
    const int64_t held = budget.InUse() - start;
    budget.SetLimit(saved);
    ASSERT_EQ(failure, "") << "the bar is made";
    EXPECT_EQ(Bar->Level, 0);
    EXPECT_EQ(Bar->Width, 4 + 20 + 4);
    EXPECT_EQ(Bar->Height, 20);
    const struct {
      TPoint At;
      TARGB Colour;
      const char* What;
    } looks[] = {{{1, 1}, 0xFF800010u, "a's part at (100, 200)"},
                 {{4 + 10, 18}, 0xFF800040u, "the button's background"},
                 {{4 + 7, 7}, 0xFF808050u, "the button from e's right edge"},
                 {{24 + 2, 2}, 0xFF008030u, "c's corner"}};
    for (const auto& look : looks) {
      const TARGB shown = Pixel(look.At.X, look.At.Y);
      for (int32_t shift : {0, 8, 16, 24})
        EXPECT_LE(std::abs(int32_t(shown >> shift & 0xFF) - int32_t(look.Colour >> shift & 0xFF)), c.Tolerance)
            << look.What << ": " << std::hex << shown;
    }
    EXPECT_LE(held, (3 * 4 * 4 + 20 * 20 + 10 * 10) * 4) << "the bar holds its parts";
    Bar = nullptr;
    Pictures.clear();
    EXPECT_EQ(budget.InUse(), before);
  }
}

// The bar's level follows the one rule of every road: the smallest level
// still larger than the bar is drawn (a level exactly as large is passed
// over for the one above it).
TEST_F(NavBar2Test, TheBarTakesTheLevelEveryRoadTakes) {
  struct Case {
    int32_t Design, Drawn, Level;
  } cases[] = {{1000, 500, 0}, {1000, 499, 1},  {1000, 250, 1}, {1000, 249, 2},
               {2048, 100, 4}, {1000, 1000, 0}, {1000, 4000, 0}};
  for (const Case& c : cases) {
    SetUp();
    Bar->DrawnHeight = c.Drawn;
    Load("[Common]\nColsCount=1\nRowsCount=1\n[CellWithObjects]\nCell=1,1\nTopOffset=" + std::to_string(c.Design) +
         "\n[Cell(1:1)]\nBounds=0,0,4,4\n[Objects]\nCount=0\n");
    Bar->SetButtons(std::vector<int32_t>{});
    EXPECT_EQ(Bar->Level, c.Level) << c.Design << " drawn at " << c.Drawn;
    EXPECT_EQ(Bar->Level, MipLevelForSize(TPoint{c.Design, c.Design}, c.Drawn, c.Drawn)) << c.Design;
  }
}

TEST_F(NavBar2Test, PointerLightsPressesAndClicks) {
  LoadAndShow();
  Changes.clear();
  Bar->HandleMouse(0, 0, 14, 3, 0);  // over button 1
  EXPECT_EQ(Look(1), std::make_pair(BgHover, BtnHover));
  EXPECT_EQ(Changes.back(), (TRect{13, 2, 19, 6}));

  Bar->HandleMouse(1, 16, 14, 3, 1);
  EXPECT_EQ(Bar->PressedIndex, 1);
  EXPECT_EQ(Look(1), std::make_pair(BgPressed, BtnPressed));
  // Pressed, the picture moves by its shift: the dirty area grows with it.
  EXPECT_EQ(Changes.back(), (TRect{13, 2, 20, 7}));
  Bar->HandleMouse(0, 16, 7, 3, 0);  // dragged onto button 0: neither lights
  EXPECT_EQ(Bar->Objects[0].State, nsNormal);
  EXPECT_EQ(Bar->Objects[1].State, nsNormal);
  Bar->HandleMouse(0, 16, 14, 3, 0);  // back
  EXPECT_EQ(Bar->Objects[1].State, nsPressed);
  Bar->HandleMouse(1, 0, 14, 3, 2);
  EXPECT_EQ(Clicks, (std::vector<int32_t>{1}));
  EXPECT_EQ(Bar->Objects[1].State, nsHover);

  // Released beside the pressed button: no click.
  Bar->HandleMouse(1, 16, 14, 3, 1);
  Bar->HandleMouse(1, 0, 21, 3, 2);
  EXPECT_EQ(Clicks.size(), 1u);
  EXPECT_EQ(Bar->Objects[2].State, nsHover);
  // Other buttons neither press nor click.
  Bar->HandleMouse(2, 0, 21, 3, 1);
  Bar->HandleMouse(2, 0, 21, 3, 2);
  EXPECT_EQ(Clicks.size(), 1u);

  // Leaving the picture puts every button back.
  Bar->HandleMouse(0, 0, 50, 3, 0);
  for (const TNavObject& o : Bar->Objects) EXPECT_EQ(o.State, nsNormal);
  EXPECT_EQ(Look(2).first, BgNormal);

  // A drag from elsewhere does not light the bar, nor does its release click.
  Bar->HandleMouse(0, 16, 7, 3, 0);
  EXPECT_EQ(Bar->Objects[0].State, nsNormal);
  Bar->HandleMouse(1, 0, 7, 3, 2);
  EXPECT_EQ(Clicks.size(), 1u);

  // A press off the picture does nothing; an unknown kind is refused.
  Bar->HandleMouse(1, 16, -1, 3, 1);
  EXPECT_FALSE(Bar->Pressing);
  EXPECT_EQ(MessageOf([&] { Bar->HandleMouse(1, 0, 7, 3, 3); }), "Unknown pointer event kind (NavBar2, line 640)");
}

TEST_F(NavBar2Test, DisabledButtonsKeepTheirStateAndGiveNoClick) {
  LoadAndShow();
  Bar->Objects[0].State = nsDisabled;
  Bar->HandleMouse(0, 0, 7, 3, 0);
  Bar->HandleMouse(1, 16, 7, 3, 1);
  Bar->HandleMouse(1, 0, 7, 3, 2);
  EXPECT_EQ(Bar->Objects[0].State, nsDisabled);
  EXPECT_TRUE(Clicks.empty());
}

TEST_F(NavBar2Test, PausedShowSwapsThePlayStateButtonAtTheNextFrame) {
  bool playing = true;
  Bar->OnIsPlaying = [&](TCustomNavBar*) { return playing; };
  LoadAndShow();
  Bar->Update(0);
  EXPECT_EQ(Look(1).second, BtnNormal);
  Changes.clear();
  playing = false;
  Bar->Update(20);
  EXPECT_EQ(Look(1).second, Play);
  EXPECT_EQ(Look(0).second, BtnNormal);  // no play state
  EXPECT_EQ(Changes, (std::vector<TRect>{TRect{13, 2, 19, 6}}));
  Bar->Update(40);
  EXPECT_EQ(Changes.size(), 1u);
}

TEST_F(NavBar2Test, ClickThatDropsTheBarIsSafe) {
  LoadAndShow();
  TNavBar* bar = Bar.get();
  bar->OnButtonClick = [this](TCustomNavBar*, int32_t index) {
    Clicks.push_back(index);
    Bar = nullptr;  // the panel reloads on a click
  };
  bar->HandleMouse(1, 16, 7, 3, 1);
  bar->HandleMouse(1, 0, 7, 3, 2);
  EXPECT_EQ(Clicks, (std::vector<int32_t>{0}));
  EXPECT_FALSE(Bar);
}

TEST(NavBar2Hook, EveryNameMakesAButtonBarUnlessALaterUnitTakesIt) {
  TCreateNavBarHook saved = CreateNavBarHook;
  InitNavBar2();
  TRef<TCustomNavBar> bar = CreateNavBarHook(u"");
  EXPECT_TRUE(dynamic_cast<TNavBar*>(bar.get()));
  EXPECT_EQ(bar->GetRefCount(), 1);

  // A later bar unit chains itself in front and passes other names on.
  static TCreateNavBarHook previous;
  static int taken;
  previous = CreateNavBarHook;
  taken = 0;
  CreateNavBarHook = [](const UnicodeString& name) -> TRef<TCustomNavBar> {
    if (name == u"video") {
      ++taken;
      return New<TNavBar>();
    }
    return previous(name);
  };
  CreateNavBarHook(u"video");
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(dynamic_cast<TNavBar*>(CreateNavBarHook(u"Video").get()));
  EXPECT_EQ(taken, 1);

  DoneNavBar2();
  EXPECT_EQ(CreateNavBarHook, nullptr);
  CreateNavBarHook = saved;
}

}  // namespace
