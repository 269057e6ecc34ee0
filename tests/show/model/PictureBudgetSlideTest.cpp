// A slide of many large pictures stays within the decoded pictures' budget,
// and gives it back when it goes.
#include "imaging/PictureBudget.h"

#include <gtest/gtest.h>

#include "show/model/kvQivObjects4.h"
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

}  // namespace
