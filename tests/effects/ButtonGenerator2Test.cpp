/*
 * Checks the button producer, which reads a theme text of nine part rectangles per state and
 * composes buttons of a requested width from those parts. The fixture writes a 30 × 20 theme whose
 * nine part pictures each record their part and pixel position in their colours, and gives the
 * host a loader that counts loads and maps theme keys to the temporary folder. The tests cover key
 * text and filtering codes, theme reading, where each output pixel comes from, error images for
 * bad sizes and widths, composing from two threads, and composing a small mip level under the
 * decoded-picture budget.
 */
#include "effects/ButtonGenerator2.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "imaging/PictureBudget.h"
#include "tests/effects/EffectsTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/TempFolder.h"

namespace {
// A theme "T" of 30 × 20 pictures: left column 0..10, middle 10..20, right
// 20..30; top rows 0..5, middle 5..15, bottom 15..20. Each part's picture
// is its own file whose pixels tell the part (blue) and position (red,
// green).
class ButtonGenerator2Theme : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* names[9] = {"lt", "t", "rt", "r", "rb", "b", "lb", "l", "c"};
    // Each rectangle is left, top, right, bottom in the 30 × 20 theme, so the ini line for the
    // top-left part reads LeftTop=lt.png,0,0,10,5.
    const int rects[9][4] = {{0, 0, 10, 5},    {10, 0, 20, 5},  {20, 0, 30, 5}, {20, 5, 30, 15}, {20, 15, 30, 20},
                             {10, 15, 20, 20}, {0, 15, 10, 20}, {0, 5, 10, 15}, {10, 5, 20, 15}};
    const char* keys[9] = {"LeftTop", "Top",        "RightTop", "Right", "RightBottom",
                           "Bottom",  "LeftBottom", "Left",     "Center"};
    std::string ini;
    for (const char* section : {"NormalState", "HoverState", "ClickState"}) {
      ini += std::string("[") + section + "]\n";
      for (int k = 0; k < 9; ++k)
        ini += std::string(keys[k]) + "=" + names[k] + ".png," + std::to_string(rects[k][0]) + "," +
               std::to_string(rects[k][1]) + "," + std::to_string(rects[k][2]) + "," + std::to_string(rects[k][3]) +
               "\n";
    }
    ini += "[TextParams]\nColor=255,0,0\nBtnMinWidth=24\nFiltering=bilinear\n";
    Write("btn.ini", TBytes(ini.begin(), ini.end()));
    // Each part picture is the full 30 × 20, so a part's rectangle selects its region within its
    // own file.
    for (int k = 0; k < 9; ++k) WritePart(names[k], 30, 20, k);
    Host = New<TButtonProducerHost>();
    Host->Loader = [this](const UnicodeString& path) -> TRef<TImage> {
      // Part keys are "T\file": the theme's folder stands for "T".
      ++Loads;
      // Part keys start with the theme name and a backslash, so dropping their first two
      // characters leaves the file name under the folder.
      return LoadImageFromFile(Folder.Path() + path.substr(2));
    };
    Producer = Host->GetProducer(u"T");
    TRef<TStringStream> stream = New<TStringStream>(AnsiString(ini));
    ASSERT_TRUE(Producer->LoadTheme(stream.get(), u"T"));
    // Clearing the shared source cache here and in TearDown keeps parts loaded by other tests out
    // of Loads and out of the next test.
    ButtonSourceCache()->Clear();
  }
  void TearDown() override { ButtonSourceCache()->Clear(); }

  void Write(const std::string& name, const TBytes& bytes) {
    std::ofstream(Folder.HostPath() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void WritePart(const std::string& name, int w, int h, int part) {
    TPngSpec png;
    png.Width = w;
    png.Height = h;
    png.ColorType = PNG_COLOR_TYPE_RGBA;
    // Opaque pixels with red set to x, green to y and blue to the part index, so any output pixel
    // names the part and source position it came from.
    png.Pixel = [part](int x, int y) { return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t(part); };
    Write(name + ".png", EncodePng(png));
  }

  TTempFolder Folder;
  TRef<TButtonProducerHost> Host;
  TButtonProducer* Producer = nullptr;
  std::atomic<int> Loads{0};
};

TFColorA PixelAt(TImage* image, int32_t x, int32_t y) {
  // Asks for level 0 as 32-bit A8R8G8B8 in a system bitmap and reads row y at column x.
  return static_cast<TSysBitmap*>(image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TSysBitmap::Class))->Rows32(y)[x];
}

TEST(ButtonGenerator2, KeysRoundTrip) {
  UnicodeString key = FormatButtonKey(u"T", 1, 200, 0, 0, 0);
  EXPECT_EQ(key, u"Button: T:1:200:0:0:0");
  TButtonKey parsed = ParseButtonKey(key);
  EXPECT_EQ(parsed.Theme, u"T");
  EXPECT_EQ(parsed.State, 1);
  EXPECT_EQ(parsed.Width, 200);
  // The text after the theme name is five numbers: non-numeric fields read as 0, and -5 is kept as
  // it is.
  TButtonKey bad = ParseButtonKey(u"Button: X:a:-5:1:b");
  EXPECT_EQ(bad.State, 0);
  EXPECT_EQ(bad.Width, -5);
  EXPECT_EQ(bad.Hue, 1);
  EXPECT_EQ(bad.Saturation, 0);
}

TEST(ButtonGenerator2, FilteringCodes) {
  struct Case {
    const char16_t* Text;
    uint8_t Code;
  } cases[] = {{u"Nearest", 0}, {u"bilinear", 1}, {u"BILINEAR", 1}, {u"Default", 2}, {u"smooth", 2}, {u"", 2}};
  for (const Case& c : cases) EXPECT_EQ(ButtonFilteringCode(c.Text), c.Code);
}

TEST_F(ButtonGenerator2Theme, ReadsTheTheme) {
  // The theme size is taken from the rectangles, and Ini[2] holds the third section, ClickState.
  EXPECT_EQ(Producer->ThemeSize, (TPoint{30, 20}));
  EXPECT_EQ(Producer->Filtering, 1);
  EXPECT_EQ(Producer->BtnMinWidth, 24);
  EXPECT_EQ(Producer->CaptionColor, (TFColor{0, 0, 255}));
  EXPECT_EQ(Producer->Ini[2][bpCenter].FileName, u"c.png");
  EXPECT_EQ(Producer->Ini[2][bpCenter].Right, 20);
  EXPECT_EQ(Host->GetProducer(u"T"), Producer);
  EXPECT_NE(Host->GetProducer(u"t"), Producer) << "theme names compare exactly";
  // A null theme stream fails an assertion rather than giving an empty theme.
  EXPECT_THROW(Producer->ReadTheme(nullptr), EAssertionFailed);
}

TEST_F(ButtonGenerator2Theme, ComposesNineParts) {
  // At width 50 the left and right columns keep their 10 pixels each, the right one drawn from
  // source columns 20 to 29 at x 40 to 49, and the middle 30 pixels are filled from the middle
  // parts; the height stays the theme's 20.
  TRef<TImage> button = Producer->MakeBitmap(0, 50, 0, 0, 0);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->Info.Name, u"Button: T:0:50:0:0:0");
  EXPECT_EQ(button->Info.Size, (TPoint{50, 20}));
  struct Case {
    int32_t X, Y;
    uint8_t Part, SourceX, SourceY;
  } cases[] = {
      {0, 0, bpLeftTop, 0, 0},    {9, 4, bpLeftTop, 9, 4},         {10, 0, bpTop, 10, 0},        {39, 4, bpTop, 10, 4},
      {40, 0, bpRightTop, 20, 0}, {49, 19, bpRightBottom, 29, 19}, {25, 10, bpCenter, 10, 10},   {5, 10, bpLeft, 5, 10},
      {45, 10, bpRight, 25, 10},  {30, 17, bpBottom, 10, 17},      {3, 18, bpLeftBottom, 3, 18},
  };
  for (const Case& c : cases) {
    TFColorA p = PixelAt(button.get(), c.X, c.Y);
    EXPECT_EQ(p.B, c.Part) << c.X << "," << c.Y;
    EXPECT_EQ(p.R, c.SourceX) << c.X << "," << c.Y;
    EXPECT_EQ(p.G, c.SourceY) << c.X << "," << c.Y;
  }
  // All three states name the same nine files, so a second button of another state and width loads
  // nothing more.
  EXPECT_EQ(Loads, 9);
  Producer->MakeBitmap(1, 60, 0, 0, 0);
  EXPECT_EQ(Loads, 9) << "part pictures are loaded once";
}

TEST_F(ButtonGenerator2Theme, WrongPartSizeGivesTheErrorImage) {
  // The top part is rewritten 31 pixels wide, which no longer fits the theme, so the button is
  // replaced by an error image sized like the one made for that file's message.
  WritePart("t", 31, 20, bpTop);
  TRef<TImage> error = Producer->MakeBitmap(0, 50, 0, 0, 0);
  ASSERT_TRUE(error);
  EXPECT_NE(error->Info.Name, u"Button: T:0:50:0:0:0");
  TRef<TImage> expected = Producer->MakeErrorImage(u"Incorrect Image: t.png");
  EXPECT_EQ(error->Info.Size, expected->Info.Size);
  // State 3 has no section in the theme, so every part is empty and the error text has no file
  // name.
  TRef<TImage> state = Producer->MakeBitmap(3, 50, 0, 0, 0);  // nine empty parts
  EXPECT_EQ(state->Info.Size, Producer->MakeErrorImage(u"Incorrect Image: ")->Info.Size);
}

TEST_F(ButtonGenerator2Theme, NarrowWidthsAndBadRectanglesStayInside) {
  // Under the sanitizers a copy outside either bitmap fails the test.
  for (int32_t width : {1, 5, 19, 20}) {
    // Widths up to 20 are narrower than the two side columns together, yet each still gives a
    // bitmap of exactly that width by 20.
    TRef<TImage> button = Producer->MakeBitmap(0, width, 0, 0, 0);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->Info.Size, (TPoint{width, 20}));
  }
  for (int32_t width : {0, -7}) {
    // A width of 0 or below gives an error image instead of a button.
    TRef<TImage> error = Producer->MakeBitmap(0, width, 0, 0, 0);
    ASSERT_TRUE(error);
    EXPECT_NE(error->Info.Size.Y, 20);
  }
  // These rectangles reach beyond the 30 × 20 pictures on several sides; the button is still made
  // at 40 × 20.
  Producer->Ini[0][bpCenter] = {u"c.png", 25, -10, 90, 70};
  Producer->Ini[0][bpRightTop] = {u"rt.png", 20, -5, 60, 40};
  TRef<TImage> button = Producer->MakeBitmap(0, 40, 0, 0, 0);
  EXPECT_EQ(button->Info.Size, (TPoint{40, 20}));
}

TEST_F(ButtonGenerator2Theme, TwoThreadsComposeAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // The two threads ask for different widths and a different third argument, so their
        // buttons do not share a key, and each clears the shared cache when done while the other
        // may still be composing.
        TRef<TImage> button = Producer->MakeBitmap(i % 3, 40 + t, 10 * t, 0, 0);
        // Its pixels are composed when first asked for.
        if (button && button->GetBitmap()) ++made;
      }
      ButtonSourceCache()->Clear();
    });
  for (std::thread& thread : threads) thread.join();
  // Two threads each making 20 buttons gives 40.
  EXPECT_EQ(made, 40);
}

// A button drawn small is composed at its level from its parts' same level,
// every length of the theme halved as often, and charged as it is made: a
// theme of 2048-pixel pictures drawn at a sixteenth holds neither its parts
// nor the button whole.
TEST_F(ButtonGenerator2Theme, AButtonIsComposedAtTheLevelItIsDrawnAt) {
  // One picture for every part: corners and edges 512 wide, the centre 1024.
  std::string ini;
  const char* keys[9] = {"LeftTop", "Top", "RightTop", "Right", "RightBottom", "Bottom", "LeftBottom", "Left", "Center"};
  // Every part comes from one 2048-pixel square picture: 512-pixel corners, edges 1024 long, and a
  // 1024 centre.
  const int rects[9][4] = {{0, 0, 512, 512},       {512, 0, 1536, 512},     {1536, 0, 2048, 512},
                           {1536, 512, 2048, 1536}, {1536, 1536, 2048, 2048}, {512, 1536, 1536, 2048},
                           {0, 1536, 512, 2048},    {0, 512, 512, 1536},     {512, 512, 1536, 1536}};
  ini += "[NormalState]\n";
  for (int k = 0; k < 9; ++k)
    ini += std::string(keys[k]) + "=big.png," + std::to_string(rects[k][0]) + "," + std::to_string(rects[k][1]) + "," +
           std::to_string(rects[k][2]) + "," + std::to_string(rects[k][3]) + "\n";
  TPngSpec png;
  png.Width = png.Height = 2048;
  // Blue 0, 100, 200 across the columns of parts, green down the rows.
  png.Pixel = [](int x, int y) {
    // Blue is 0, 100 or 200 for the column of parts and green the same for the row, split at 512
    // and 1536.
    return uint32_t((y < 512 ? 0 : y < 1536 ? 100 : 200) << 8 | (x < 512 ? 0 : x < 1536 ? 100 : 200));
  };
  Write("big.png", EncodePng(png));
  TRef<TStringStream> stream = New<TStringStream>(AnsiString(ini));
  ASSERT_TRUE(Producer->LoadTheme(stream.get(), u"T"));
  ASSERT_EQ(Producer->ThemeSize, (TPoint{2048, 2048}));

  TPictureBudget& budget = DecodedPictures();
  const int64_t start = budget.InUse();
  // The size comes from the theme's rectangles without decoding anything: the 4096 requested by
  // the theme's 2048 height.
  TRef<TImage> button = Producer->MakeBitmap(0, 4096, 0, 0, 0);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->Info.Size, (TPoint{4096, 2048})) << "sized from the theme's headers";
  // Whole, the button and its part take more than four times this.
  const int64_t saved = budget.GetLimit();
  // The budget is capped at 16 MiB above current use while level 4 is made; level 0 alone at four
  // bytes a pixel would be 32 MiB, so the level must be composed without the whole button or part
  // picture. The old limit goes back straight away for later tests.
  budget.SetLimit(budget.InUse() + (16 << 20));
  TBitmap* level = button->Store->GetMipLevel(4, PixelFormatA8R8G8B8, &TSysBitmap::Class);
  budget.SetLimit(saved);
  ASSERT_TRUE(level);
  // Level 4 halves each side four times: 4096 / 16 = 256 and 2048 / 16 = 128.
  EXPECT_EQ(level->Width, 256);
  EXPECT_EQ(level->Height, 128);
  auto* bitmap = static_cast<TSysBitmap*>(level);
  struct Case {
    int32_t X, Y;
    uint8_t Column, Row;
  } cases[] = {{8, 8, 0, 0}, {248, 8, 2, 0}, {8, 64, 0, 1}, {248, 64, 2, 1}, {8, 120, 0, 2}, {248, 120, 2, 2}};
  // The corners and the side edges, copied, away from the averaged seams.
  for (const Case& c : cases) {
    const TFColorA p = bitmap->Rows32(c.Y)[c.X];
    EXPECT_EQ(p.B, 100 * c.Column) << c.X << "," << c.Y;
    EXPECT_EQ(p.G, 100 * c.Row) << c.X << "," << c.Y;
  }
  const int64_t held = budget.InUse() - start;
  EXPECT_GT(held, 0) << "charged";
  // The limit is 2048 × 2048 × 3 bytes, 12,582,912, so what stays charged must be smaller than the
  // part picture decoded whole.
  EXPECT_LT(held, int64_t(2048) * 2048 * 3) << "less than the part picture whole";
  // Dropping the button and clearing the cache must return every charged byte to the budget.
  button = nullptr;
  ButtonSourceCache()->Clear();
  EXPECT_EQ(budget.InUse(), start) << "given back with the button and its parts";
}

}  // namespace
