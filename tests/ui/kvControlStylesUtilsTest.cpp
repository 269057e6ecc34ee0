/*
 * Tests the box generator behind style pictures, and the blend helpers for stage bitmaps. A
 * generator is made from a scale, a fill, a frame colour, a frame width and a radius. It hands out
 * one shared view per size. Each view's image, pixel format and hit test are checked pixel by
 * pixel. PixelAt reads one pixel as TFColorA at any bitmap depth, so the checks compare colours
 * the same way for 24-bit and 32-bit pictures.
 */
#include "ui/kvControlStylesUtils.h"

#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"

namespace {

TFColorA PixelAt(TImage* image, int32_t x, int32_t y) {
  TBitmap* bitmap = image->GetBitmap();
  // A 3-byte pixel has no alpha, so it comes back opaque with its channels set in B, G, R order.
  if (bitmap->GetBytesPerPixel() == 3) {
    TFColor c;
    bitmap->GetPixels24(std::span<TFColor>(&c, 1), 0, x, y, 1);
    return TFColorA{c.B, c.G, c.R, 255};
  }
  TFColorA c;
  bitmap->GetPixels32(std::span<TFColorA>(&c, 1), 0, x, y, 1);
  return c;
}

TRef<TStageView> ViewOf(float scale, TARGB fill, TARGB frame, float frameWidth, float radius, int32_t w, int32_t h,
                        TRef<TBoxGenerator>* keep = nullptr) {
  TRef<TBoxGenerator> generator = New<TBoxGenerator>(scale, fill, frame, frameWidth, radius);
  // keep receives the generator, so a test can ask it for more views.
  if (keep) *keep = generator;
  return generator->GetView(w, h);
}

constexpr TARGB Fill = 0xFFE1E1E1, BoxFrame = 0xFF0078D7;

TEST(kvControlStylesUtils, PixelFormatsOfThePictures) {
  struct Case {
    const char* Name;
    float Scale;
    TARGB Fill;
    float Radius;
    TPixelFormat* Format;
  } cases[] = {
      {"opaque square", 1, Fill, 0, PixelFormatR8G8B8},
      {"translucent square", 1, 0x80FF0000, 0, PixelFormatA8r8g8b8},
      {"rounded", 1, Fill, 3, PixelFormatA8R8G8B8},
      {"square with a fractional frame", 1.5f, Fill, 0, PixelFormatA8R8G8B8},
  };
  for (const Case& c : cases) {
    TRef<TStageView> view = ViewOf(c.Scale, c.Fill, BoxFrame, 1, c.Radius, 20, 10);
    ASSERT_NE(view->GetImage(), nullptr) << c.Name;
    EXPECT_EQ(view->GetImage()->GetBitmap()->PixelFormat, c.Format) << c.Name;
  }
  // When both fill and frame are 0, the view has no image.
  EXPECT_EQ(ViewOf(1, 0, 0, 1, 3, 20, 10)->GetImage(), nullptr);
}

TEST(kvControlStylesUtils, SquareFrameAtScaleOneIsExactlyOnePixel) {
  TRef<TStageView> view = ViewOf(1, Fill, BoxFrame, 1, 0, 10, 6);
  TImage* image = view->GetImage();
  for (TPoint p : {TPoint{0, 0}, TPoint{9, 5}, TPoint{5, 0}, TPoint{0, 3}, TPoint{9, 3}, TPoint{5, 5}})
    EXPECT_EQ(FColorAToARGB(PixelAt(image, p.X, p.Y)), BoxFrame) << p.X << "," << p.Y;
  for (TPoint p : {TPoint{1, 1}, TPoint{8, 4}, TPoint{5, 3}})
    EXPECT_EQ(FColorAToARGB(PixelAt(image, p.X, p.Y)), Fill) << p.X << "," << p.Y;
  // At 1.5 the second column is a mix of frame and fill.
  TRef<TStageView> scaled = ViewOf(1.5f, Fill, BoxFrame, 1, 0, 15, 9);
  TFColorA inner = PixelAt(scaled->GetImage(), 1, 4);
  EXPECT_NE(FColorAToARGB(inner), BoxFrame);
  EXPECT_NE(FColorAToARGB(inner), Fill);
  // The fractional column is blended but stays opaque.
  EXPECT_EQ(inner.A, 255);
}

TEST(kvControlStylesUtils, TranslucentFillIsPremultiplied) {
  TRef<TStageView> view = ViewOf(1, 0x80FF0000, 0, 0, 0, 4, 4);
  TFColorA p = PixelAt(view->GetImage(), 1, 1);
  EXPECT_EQ(p.A, 0x80);
  // Premultiplied: 0xFF red at alpha 0x80 is stored as R 0x80.
  EXPECT_EQ(p.R, 0x80);
  EXPECT_EQ(p.G, 0);
}

TEST(kvControlStylesUtils, LargeRadiusOnASmallBoxIsACircle) {
  // A radius of 100 on a 13 × 13 box gives a circle.
  TRef<TStageView> view = ViewOf(1, 0xFFFFFFFF, BoxFrame, 1.2f, 100, 13, 13);
  TImage* image = view->GetImage();
  EXPECT_EQ(PixelAt(image, 6, 6).A, 255);
  for (TPoint corner : {TPoint{0, 0}, TPoint{12, 0}, TPoint{0, 12}, TPoint{12, 12}, TPoint{1, 1}, TPoint{11, 11}})
    EXPECT_LT(PixelAt(image, corner.X, corner.Y).A, 128) << corner.X << "," << corner.Y;
  for (TPoint edge : {TPoint{6, 0}, TPoint{0, 6}, TPoint{12, 6}, TPoint{6, 12}})
    EXPECT_GE(PixelAt(image, edge.X, edge.Y).A, 128) << edge.X << "," << edge.Y;
  // The rim is the frame colour, the middle the fill.
  EXPECT_EQ(PixelAt(image, 6, 6).R, 255);
  // BoxFrame's red channel is 0, so the rim's red stays low while the white middle keeps 255.
  EXPECT_LT(PixelAt(image, 6, 0).R, 0x80);
}

TEST(kvControlStylesUtils, HitTestsFollowTheVisiblePixels) {
  TRef<TStageView> round = ViewOf(1, Fill, BoxFrame, 1, 100, 13, 13);
  TRef<TStageView> square = ViewOf(1, Fill, BoxFrame, 1, 0, 13, 13);
  struct Case {
    TPoint Point;
    bool Round, Square;
  } cases[] = {{{6, 6}, true, true},    {{0, 0}, false, true},   {{12, 12}, false, true},
               {{13, 6}, false, false}, {{-1, 6}, false, false}, {{6, 0}, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(round->HitTest(c.Point.X, c.Point.Y), c.Round) << c.Point.X << "," << c.Point.Y;
    EXPECT_EQ(square->HitTest(c.Point.X, c.Point.Y), c.Square) << c.Point.X << "," << c.Point.Y;
  }
  EXPECT_TRUE(square->Square);
  // The square view answers hit tests without rendering its picture.
  EXPECT_FALSE(square->Rendered);
}

TEST(kvControlStylesUtils, OneViewPerSize) {
  TRef<TBoxGenerator> generator;
  TRef<TStageView> a = ViewOf(1, Fill, BoxFrame, 1, 2, 30, 20, &generator);
  EXPECT_EQ(generator->GetView(30, 20), a);
  TRef<TStageView> b = generator->GetView(20, 30);  // the same bucket
  // A transposed size falls in the same bucket but gets its own view.
  EXPECT_NE(b, a);
  EXPECT_EQ(generator->GetView(20, 30), b);
  TImage* image = a->GetImage();
  EXPECT_EQ(a->GetImage(), image);
  // A view released for the last time leaves its bucket.
  b.reset();
  TRef<TStageView> again = generator->GetView(20, 30);
  // The view that replaces a released one starts unrendered.
  EXPECT_EQ(again->Rendered, false);
}

TEST(kvControlStylesUtils, BlendingFills) {
  TRef<TDirectBitmap> rgb = CreateStageBitmap(4, 4, false);
  FillDirectBitmapRect(rgb.get(), TRect{0, 0, 4, 4}, 0xFF000000);
  // The rect is clipped to the bitmap, so only pixels up to 1, 1 change; 0x80 white over black
  // gives R 0x80.
  BlendFillRect(rgb.get(), TRect{-5, -5, 2, 2}, 0x80FFFFFF);
  EXPECT_EQ(rgb->Rows24(1)[1].R, 0x80);
  EXPECT_EQ(rgb->Rows24(2)[2].R, 0);
  TRef<TDirectBitmap> premultiplied = CreateStageBitmap(4, 4, true);
  BlendFrameRect(premultiplied.get(), TRect{0, 0, 4, 4}, 1, 1, 0x80FF0000);
  EXPECT_EQ(premultiplied->Rows32(0)[0].A, 0x80);
  EXPECT_EQ(premultiplied->Rows32(0)[0].R, 0x80);
  // A frame 1 wide leaves inner pixel 1, 1 untouched.
  EXPECT_EQ(premultiplied->Rows32(1)[1].A, 0);
  BlendFillRect(premultiplied.get(), TRect{0, 0, 1, 1}, 0x80FF0000);
  // Blending 0x80 over alpha 0x80 gives 128 × 127 / 256 + 128 = 63 + 128 = 191.
  EXPECT_EQ(premultiplied->Rows32(0)[0].A, 0x80 * 0x7F / 256 + 0x80);
  TRef<TDirectBitmap> straight = New<TDirectBitmap>(2, 2, PixelFormatA8R8G8B8);
  EXPECT_EQ(AssertionText([&] {
              BlendFillRect(straight.get(), TRect{0, 0, 2, 2}, 0x80FF0000);
            }),
            "Unsupported format (kvControlStylesUtils, line 214)");
  // A colour of 0 on the straight bitmap is called without AssertionText, so the test expects it
  // to return before the format check.
  BlendFillRect(straight.get(), TRect{0, 0, 2, 2}, 0);
}

}  // namespace
