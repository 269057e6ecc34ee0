// A slide of many large pictures stays within the decoded pictures' budget,
// and gives it back when it goes; masks and backgrounds take the same road.
#include "imaging/PictureBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/ProcessAPI.h"
#include "core/sxLog.h"
#include "imaging/PictureCost.h"

#include "show/model/kvQivObjects4.h"
#include "tests/support/CapturedLog.h"
#include "tests/show/model/QivTextTestUtils.h"

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

std::string GreyPngBytes(int side, uint8_t level) {
  TBytes bytes = EncodePng({.Width = side,
                            .Height = side,
                            .ColorType = PNG_COLOR_TYPE_GRAY,
                            .Pixel = [level](int, int) { return uint32_t(level); }});
  return std::string(bytes.begin(), bytes.end());
}

// Sixteen distinct pictures of 2048 x 2048 drawn at a fifth of their size,
// in a budget that holds one of them whole (20 MiB with its rows and
// levels): each is charged by the level it is drawn at, so every one shows
// its own picture at its size, none reduced for the ones before it, none
// refused.
TEST(PictureBudgetSlide, EveryPictureOfASlideShowsAtTheLevelItIsDrawnAt) {
  const int64_t saved = DecodedPictures().GetLimit();
  const int64_t start = DecodedPictures().InUse();
  DecodedPictures().SetLimit(start + 24 * MiB);
  DecodedPictures().ResetPeak();
  {
    TTextSlideRig rig;
    std::string body;
    for (int i = 0; i < 16; ++i) {
      const std::string name = "p" + std::to_string(i) + ".png";
      rig.Write(name, GreyPngBytes(2048, uint8_t(10 + 15 * i)));
      body += Obj("Image", "{" + std::to_string(i) + "}", "ImageName=" + name + "\r\n",
                  KeyPoint("Time=0\r\nScaleX=20\r\nScaleY=20\r\n"));
    }
    rig.Load(body);
    rig.Slide()->UpdateAtTime(0, true);
    for (int i = 0; i < 16; ++i) {
      auto* image = rig.Object<TQivImage>({i});
      ASSERT_TRUE(image && image->Picture) << i;
      EXPECT_EQ(image->Picture->Info.Size, (TPoint{2048, 2048})) << i;
      EXPECT_GE(image->Level, 1) << i << ": drawn smaller than its size";
      // What the drawer uploads: the level it is drawn at.
      TBitmap* level = image->Picture->Store->GetMipLevel(image->Level, PixelFormatR8G8B8, nullptr);
      ASSERT_TRUE(level) << i;
      EXPECT_EQ(level->Width, 2048 >> image->Level) << i;
      EXPECT_EQ(static_cast<TSysBitmap*>(level)->Rows24(level->Height / 2)[level->Width / 3],
                MakeFColor(uint8_t(10 + 15 * i), uint8_t(10 + 15 * i), uint8_t(10 + 15 * i)))
          << i << ": its own picture, not the load-error one";
    }
    EXPECT_LE(DecodedPictures().Peak() - start, 24 * MiB);
  }
  EXPECT_EQ(DecodedPictures().InUse(), start) << "the slide's pictures gave their charges back";
  DecodedPictures().SetLimit(saved);
}

// The levels a slide's pictures are drawn at are made side by side before
// their textures: each in the form the texture asks for (the texture's
// request makes nothing more), charged once.
TEST(PictureBudgetSlide, TheDrawnLevelsAreMadeSideBySideBeforeTheTextures) {
  TTextSlideRig rig;
  std::string body;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    rig.Write(name, GreyPngBytes(1024, uint8_t(20 + 30 * i)));
    body += Obj("Image", "{" + std::to_string(i) + "}", "ImageName=" + name + "\r\n",
                KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n"));
  }
  rig.Load(body);
  rig.Slide()->UpdateAtTime(0, true);
  const int64_t before = DecodedPictures().InUse();
  rig.Slide()->DecodePictureLevels();
  const int64_t made = DecodedPictures().InUse();
  EXPECT_GT(made, before);
  for (int i = 0; i < 6; ++i) {
    auto* image = rig.Object<TQivImage>({i});
    ASSERT_TRUE(image && image->Picture) << i;
    EXPECT_GE(image->Level, 1) << i;
    auto* level =
        static_cast<TSysBitmap*>(image->Picture->Store->GetMipLevel(image->Level, nullptr, &TSysBitmap::Class));
    ASSERT_TRUE(level) << i;
    EXPECT_EQ(level->Width, 1024 >> image->Level) << i;
    EXPECT_EQ(level->Rows24(1)[1], MakeFColor(uint8_t(20 + 30 * i), uint8_t(20 + 30 * i), uint8_t(20 + 30 * i))) << i;
  }
  EXPECT_EQ(DecodedPictures().InUse(), made) << "each level was made by the pass, as the texture asks for it";
}

// Decoded before the slide's first frame, its pictures give way when asked
// (an Escape waiting): a yes before the first leaves every picture owed, a
// yes after one hands out no more than the pictures already taken; a later
// pass makes the rest.
TEST(PictureBudgetSlide, TheDrawnLevelsGiveWayWhenAsked) {
  for (int yesAt : {1, 2}) {
    SCOPED_TRACE(yesAt);
    TTextSlideRig rig;
    std::string body;
    for (int i = 0; i < 6; ++i) {
      const std::string name = "w" + std::to_string(i) + ".png";
      rig.Write(name, GreyPngBytes(1024, uint8_t(40 + 20 * i)));
      body += Obj("Image", "{" + std::to_string(i) + "}", "ImageName=" + name + "\r\n",
                  KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n"));
    }
    rig.Load(body);
    rig.Slide()->UpdateAtTime(0, true);
    const int64_t before = DecodedPictures().InUse();
    int asked = 0;
    const bool all = rig.Slide()->DecodePictureLevels([&] { return ++asked >= yesAt; });
    EXPECT_LE(asked, yesAt) << "no question after the yes";
    if (yesAt == 1) {
      EXPECT_EQ(asked, 1);
      EXPECT_FALSE(all);
      EXPECT_EQ(DecodedPictures().InUse(), before) << "nothing decoded while an Escape waits";
    }
    EXPECT_TRUE(rig.Slide()->DecodePictureLevels());
    for (int i = 0; i < 6; ++i) {
      auto* image = rig.Object<TQivImage>({i});
      ASSERT_TRUE(image && image->Picture) << i;
      auto* level =
          static_cast<TSysBitmap*>(image->Picture->Store->GetMipLevel(image->Level, nullptr, &TSysBitmap::Class));
      ASSERT_TRUE(level) << i;
      EXPECT_EQ(level->Rows24(1)[1], MakeFColor(uint8_t(40 + 20 * i), uint8_t(40 + 20 * i), uint8_t(40 + 20 * i)))
          << i;
    }
  }
}

// 512 x 512 in CMYK: four components of 64 x 64 blocks, two bytes for each
// of 64 coefficients.
constexpr int64_t ProgressiveCoefficients = 4 * 64 * 64 * 64 * 2;
constexpr uint8_t ProgressiveGreys[6] = {30, 60, 90, 120, 150, 180};

// Six progressive CMYK JPEGs of 512 x 512, each of its own grey, on the
// rig's slide (CMYK: no coarser level is read from their DC scans before
// the first frame either), and a budget with room for every picture's
// level (decoded at an eighth at most, the smaller ones halved from it) and
// for one decode's coefficients. Answers the bytes of the levels: a long
// decode holding as much leaves too little beside a level for another's
// coefficients.
int64_t LoadProgressiveJpegSlide(TTextSlideRig& rig) {
  std::string body;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "j" + std::to_string(i) + ".jpg";
    const uint8_t grey = ProgressiveGreys[i];
    TBytes jpeg = EncodeJpeg({.Width = 512,
                              .Height = 512,
                              .Components = 4,
                              .Progressive = true,
                              .Sample = [grey](int, int, int c) { return c == 3 ? uint8_t(255) : grey; }});
    rig.Write(name, std::string(jpeg.begin(), jpeg.end()));
    body += Obj("Image", "{" + std::to_string(i) + "}", "ImageName=" + name + "\r\n",
                KeyPoint("Time=0\r\nScaleX=10\r\nScaleY=10\r\n"));
  }
  rig.Load(body);
  rig.Slide()->UpdateAtTime(0, true);
  int64_t levels = 0;
  for (int i = 0; i < 6; ++i)
    levels += StoredPictureCost(512, 512, 3, 0, std::min(rig.Object<TQivImage>({i})->Level, 3));
  DecodedPictures().SetLimit(DecodedPictures().InUse() + levels + ProgressiveCoefficients);
  return levels;
}

// Large progressive JPEGs hold their coefficients whole while they decode,
// and the budget lets one such decode run at a time. Before a slide's first
// frame, the pictures whose decode would wait for another's memory do not
// hold the slide: their levels are made after it, one after another, and
// each picture is drawn once its level is made. A charge the test
// holds stands in for a long decode holding the memory meanwhile.
TEST(PictureBudgetSlide, PicturesWaitingForAnothersDecodeAreMadeAfterTheFirstFrame) {
  if (ProcessAPI().UsableProcessorCount() < 2) GTEST_SKIP() << "one core: the slide decodes nothing side by side";
  const int64_t saved = DecodedPictures().GetLimit();
  const int64_t start = DecodedPictures().InUse();
  {
    TTextSlideRig rig;
    const int64_t levels = LoadProgressiveJpegSlide(rig);
    std::optional<TWorkingMemoryCharge> longDecode(std::in_place, levels);
    ASSERT_TRUE(longDecode->Held());

    std::future<bool> pass = std::async(std::launch::async, [&rig] { return rig.Slide()->DecodePictureLevels(); });
    const bool returned = pass.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the slide waited for the memory another decode held";
    if (!returned) longDecode.reset();
    EXPECT_TRUE(pass.get());
    for (int i = 0; i < 6 && returned; ++i) {
      auto* image = rig.Object<TQivImage>({i});
      ASSERT_TRUE(image && image->Picture) << i;
      EXPECT_TRUE(image->LevelDeferred()) << i << ": made after the first frame";
      EXPECT_FALSE(image->HoldsStill()) << i << ": its frames look for the level";
    }

    // The long decode ends: the put-off levels are made, each picture its own.
    longDecode.reset();
    for (int i = 0; i < 6; ++i) {
      auto* image = rig.Object<TQivImage>({i});
      for (int tries = 0; tries < 1000 && image->LevelDeferred(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_FALSE(image->LevelDeferred()) << i;
      if (returned) {
        EXPECT_TRUE(image->NeedsRedraw()) << i << ": drawn once its level is made";
      }
      image->UpdateFrameValues(false);
      EXPECT_TRUE(image->HoldsStill()) << i << ": drawn with its level, it rests";
      auto* level =
          static_cast<TSysBitmap*>(image->Picture->Store->GetMipLevel(image->Level, nullptr, &TSysBitmap::Class));
      ASSERT_TRUE(level) << i;
      EXPECT_NEAR(level->Rows24(level->Height / 2)[level->Width / 2].G, ProgressiveGreys[i], 2)
          << i << ": its own picture";
    }
  }
  EXPECT_EQ(DecodedPictures().InUse(), start) << "the slide's pictures gave their charges back";
  DecodedPictures().SetLimit(saved);
}

// A slide that ends while the levels put off until after its first frame
// are still being made never drew those pictures: it says so once, with
// their number, whether it leaves the view, goes, or the show closes on it
// (and it goes after). One whose levels were all made says nothing.
TEST(PictureBudgetSlide, ASlideThatEndsBeforeItsPicturesAreMadeSaysHowManyWereNeverDrawn) {
  if (ProcessAPI().UsableProcessorCount() < 2) GTEST_SKIP() << "one core: the slide decodes nothing side by side";
  const int64_t saved = DecodedPictures().GetLimit();
  const int64_t start = DecodedPictures().InUse();
  enum TEnd { Goes, LeavesView, ShowCloses, MadeBeforeItGoes };
  const struct {
    const char* Name;
    TEnd End;
  } cases[] = {{"it goes", Goes},
               {"it leaves the view", LeavesView},
               {"the show closes on it", ShowCloses},
               {"made before it goes", MadeBeforeItGoes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TCapturedLog log;
    {
      TTextSlideRig rig;
      // The long decode stands in for a slow one: the levels wait for it.
      std::optional<TWorkingMemoryCharge> longDecode(std::in_place, LoadProgressiveJpegSlide(rig));
      ASSERT_TRUE(longDecode->Held());
      rig.Slide()->SlideIndex = 4;
      ASSERT_TRUE(rig.Slide()->DecodePictureLevels());
      ASSERT_EQ(rig.Slide()->PicturesStillBeingMade(), 6);
      // Nothing was drawn: a drawer is given nothing back.
      if (c.End == LeavesView) rig.Slide()->LeftView(nullptr);
      if (c.End == ShowCloses || c.End == LeavesView) rig.Slide()->SayPicturesNeverDrawn();
      if (c.End == MadeBeforeItGoes) {
        longDecode.reset();
        for (int tries = 0; tries < 1000 && rig.Slide()->PicturesStillBeingMade() > 0; ++tries)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(rig.Slide()->PicturesStillBeingMade(), 0);
      }
      rig.Rig.reset();  // the slide goes
    }
    const std::vector<std::string> said = log.With("still being made");
    if (c.End == MadeBeforeItGoes)
      EXPECT_TRUE(said.empty());
    else
      EXPECT_EQ(said, std::vector<std::string>{"Slide 5 ended with 6 pictures still being made: never drawn"});
    // Its workers, asked to stop, let their memory go.
    for (int tries = 0; tries < 1000 && DecodedPictures().InUse() != start; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(DecodedPictures().InUse(), start);
    DecodedPictures().SetLimit(saved);
  }
}

// A 2048 x 2048 grey picture, black on its left half and white on its right.
std::string HalfBlackPngBytes() {
  TBytes bytes = EncodePng({.Width = 2048,
                            .Height = 2048,
                            .ColorType = PNG_COLOR_TYPE_GRAY,
                            .Pixel = [](int x, int) { return x < 1024 ? 0u : 255u; }});
  return std::string(bytes.begin(), bytes.end());
}

// What the picture would take whole: more than anything below may hold.
constexpr int64_t WholeGreyPicture = int64_t(2048) * 2048 * 3;

// A picture used as a mask and drawn at a fifth of its size: the mask is
// made at the level it is drawn at from the picture's same level, its
// brightness as alpha, and charged; neither it nor its picture is held
// whole.
TEST(PictureBudgetSlide, AMaskIsMadeAndChargedAtTheLevelItIsDrawnAt) {
  const int64_t start = DecodedPictures().InUse();
  {
    TTextSlideRig rig;
    rig.Write("m.png", HalfBlackPngBytes());
    rig.Load(Obj("Image", "{0}", "ImageName=m.png\r\nRestoreAlpha=1\r\n", KeyPoint("Time=0\r\nScaleX=20\r\nScaleY=20\r\n")));
    rig.Slide()->UpdateAtTime(0, true);
    auto* image = rig.Object<TQivImage>({0});
    ASSERT_TRUE(image && image->Picture);
    EXPECT_EQ(image->Picture->Info.Size, (TPoint{2048, 2048}));
    ASSERT_GE(image->Level, 1) << "drawn smaller than its size";
    image->DecodeDrawnLevel();
    auto* mask = static_cast<TSysBitmap*>(
        image->Picture->Store->GetMipLevel(image->Level, PixelFormatA8R8G8B8, &TSysBitmap::Class));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->Width, 2048 >> image->Level);
    EXPECT_LT(mask->Rows32(mask->Height / 2)[mask->Width / 4].A, 8) << "black is transparent";
    EXPECT_GT(mask->Rows32(mask->Height / 2)[mask->Width * 3 / 4].A, 247) << "white is opaque";
    const int64_t level = int64_t(mask->Width) * mask->Height * 4;
    EXPECT_GE(image->Picture->Store->Charge.GetBytes(), level) << "the mask is charged for what it holds";
    EXPECT_LT(DecodedPictures().InUse() - start, WholeGreyPicture) << "nothing is held whole";
  }
  EXPECT_EQ(DecodedPictures().InUse(), start);
}

class TMaskTestLog : public TLog {
 public:
  void Output(const UnicodeString& text) override { Lines.push_back(text); }
  std::vector<UnicodeString> Lines;
};

// A mask that does not fit in what is left of the budget, its own level or
// its picture's, is left out: every pixel of it opaque, so that what it
// masks is drawn without it (never through the load-error picture's
// brightness), said once; its charge goes back.
TEST(PictureBudgetSlide, AMaskThatDoesNotFitIsLeftOut) {
  struct TCase {
    const char* Name;
    // Room for the mask beside what the slide holds, from the side of the
    // level it is drawn at.
    int64_t (*Room)(int64_t side);
  };
  const TCase cases[] = {
      {"its own level", [](int64_t side) { return side * side * 4 - 1; }},
      // The mask's level with its halved ones fits, the picture's beside it not.
      {"its picture's level", [](int64_t side) { return side * side * 16 / 3 + side * side; }},
  };
  const int64_t saved = DecodedPictures().GetLimit();
  const int64_t start = DecodedPictures().InUse();
  for (const TCase& c : cases) {
    TRef<TLog> previous = TRef<TLog>::Share(GetLog());
    TRef<TMaskTestLog> log = New<TMaskTestLog>();
    SetLog(log);
    {
      TTextSlideRig rig;
      rig.Write("m.png", HalfBlackPngBytes());
      rig.Load(
          Obj("Image", "{0}", "ImageName=m.png\r\nRestoreAlpha=1\r\n", KeyPoint("Time=0\r\nScaleX=20\r\nScaleY=20\r\n")));
      rig.Slide()->UpdateAtTime(0, true);
      auto* image = rig.Object<TQivImage>({0});
      ASSERT_TRUE(image && image->Picture) << c.Name;
      ASSERT_GE(image->Level, 1) << c.Name;
      const int64_t side = 2048 >> image->Level;
      DecodedPictures().SetLimit(DecodedPictures().InUse() + c.Room(side));
      image->DecodeDrawnLevel();
      auto* mask = static_cast<TSysBitmap*>(
          image->Picture->Store->GetMipLevel(image->Level, PixelFormatA8R8G8B8, &TSysBitmap::Class));
      ASSERT_TRUE(mask) << c.Name;
      ASSERT_EQ(mask->Width, side) << c.Name;
      int64_t seeThrough = 0;
      for (int32_t y = 0; y < mask->Height; ++y)
        for (int32_t x = 0; x < mask->Width; ++x) seeThrough += mask->Rows32(y)[x].A != 255;
      EXPECT_EQ(seeThrough, 0) << c.Name << ": what it masks is drawn without it";
      DecodedPictures().SetLimit(saved);
    }
    SetLog(previous);
    const auto leftOut = std::count_if(log->Lines.begin(), log->Lines.end(), [](const UnicodeString& line) {
      return line.find(u"drawn without it") != UnicodeString::npos;
    });
    EXPECT_EQ(leftOut, 1) << c.Name;
    EXPECT_EQ(DecodedPictures().InUse(), start) << c.Name;
  }
}

// A background picture tiled at a quarter of the slide's width is drawn
// from the level its tiles need, made from the file and charged when it is
// asked for: the picture is never decoded whole nor copied.
TEST(PictureBudgetSlide, ABackgroundIsDrawnFromTheLevelItsTilesNeed) {
  const int64_t start = DecodedPictures().InUse();
  {
    TTextSlideRig rig;
    rig.Write("back.png", HalfBlackPngBytes());
    rig.Load("");
    TQivSlide* slide = rig.Slide();
    ASSERT_EQ(slide->SourceSize.Width, 1920);
    slide->SetBackgroundStyle(3);
    slide->SetBackgroundFile(u"back.png");
    slide->SetBackgroundSize(25);
    const TBackgroundPicture* background = slide->GetBackgroundPicture(slide->Background);
    ASSERT_TRUE(background && background->Picture);
    EXPECT_EQ(background->Picture->Info.Size, (TPoint{2048, 2048})) << "the picture itself, not a copy";
    EXPECT_EQ(background->TileWidth, 480);
    EXPECT_EQ(background->Level, 2) << "512 pixels: the least level at least as wide as a tile";
    const int64_t file = DecodedPictures().InUse();
    EXPECT_LT(file - start, 64 * 1024) << "nothing but the file is held before the texture asks";
    TBitmap* level = background->Picture->Store->GetMipLevel(background->Level, nullptr, nullptr);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->Width, 512);
    EXPECT_GE(DecodedPictures().InUse() - file, int64_t(512) * 512 * 3) << "the level is charged";
    EXPECT_LT(DecodedPictures().InUse() - start, WholeGreyPicture) << "nothing is held whole";
  }
  EXPECT_EQ(DecodedPictures().InUse(), start);
}

}  // namespace
