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

TEST(PictureBudgetSlide, ManyLargePicturesOnASlideStayWithinTheBudget) {
  const int64_t saved = DecodedPictures().GetLimit();
  DecodedPictures().SetLimit(48 * MiB);
  DecodedPictures().ResetPeak();
  const int64_t start = DecodedPictures().InUse();
  {
    TTextSlideRig rig;
    // Five distinct pictures of 2048 x 2048 grey: 20 MiB each decoded whole.
    std::string body;
    for (int i = 0; i < 5; ++i) {
      const std::string name = "p" + std::to_string(i) + ".png";
      rig.Write(name, GreyPngBytes(2048, uint8_t(30 * i)));
      body += Obj("Image", "{" + std::to_string(i) + "}", "ImageName=" + name + "\r\n",
                  KeyPoint("Time=0\r\nScaleX=20\r\nScaleY=20\r\n"));
    }
    rig.Load(body);
    rig.Slide()->UpdateAtTime(0, true);
    int32_t whole = 0, reduced = 0;
    for (int i = 0; i < 5; ++i) {
      auto* image = rig.Object<TQivImage>({i});
      ASSERT_TRUE(image && image->Picture) << i;
      const TPoint size = image->Picture->Info.Size;
      EXPECT_EQ(size.X, size.Y);
      (size.X == 2048 ? whole : reduced) += 1;
      EXPECT_GE(size.X, 512) << i;
    }
    EXPECT_EQ(whole, 2);
    EXPECT_EQ(reduced, 3);
    EXPECT_LE(DecodedPictures().Peak() - start, 48 * MiB);
  }
  EXPECT_EQ(DecodedPictures().InUse(), start) << "the slide's pictures gave their charges back";
  DecodedPictures().SetLimit(saved);
}

}  // namespace
