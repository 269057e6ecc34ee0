/*
 * Tests two default helpers of the drawing surface: tiling a picture over a rect, and reading font
 * metrics through the process's FontUtils. TRecordingSurface keeps the clip and the corner of each
 * DrawImageAt call and ignores all other drawing, so the placements TileImage makes can be
 * compared as a list.
 */
#include "text/kvDrawSurface.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/SysImage.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "text/kvTextServices.h"

namespace {

// Records where pictures are drawn.
class TRecordingSurface : public TDrawSurfaceEx {
 public:
  void FillRect(const TRect&, TARGB, float) override {}
  void DrawTextElement(TTextElement*, TPoint, const TRect&) override {}
  void DrawImageAt(TImage*, const TRect& clip, int32_t x, int32_t y) override {
    Clips.push_back(clip);
    Points.push_back(TPoint{x, y});
  }
  void DrawImageParams(TImage*, const TRect&, TSurfaceDrawParams&) override {}

  std::vector<TPoint> Points;
  std::vector<TRect> Clips;
};

// Tiles a blank Y8 picture of the given size over r and returns the corners in drawing order;
// every call must be clipped to r itself.
std::vector<TPoint> Tiles(const TRect& r, TPoint size, TPoint origin) {
  TRef<TSysBitmap> bitmap = FilledBitmap(size.X, size.Y, PixelFormatY8, 0);
  TRef<TImage> image = ImageFromBitmap(bitmap.get(), false, u"");
  TRef<TRecordingSurface> surface = New<TRecordingSurface>();
  surface->TileImage(r, image.get(), origin);
  for (const TRect& clip : surface->Clips) EXPECT_EQ(clip, r);
  return surface->Points;
}

TEST(kvDrawSurfaceTest, TilesLieOnTheGridThroughTheOrigin) {
  using P = std::vector<TPoint>;
  EXPECT_EQ(Tiles(TRect{5, 5, 25, 15}, TPoint{10, 10}, TPoint{0, 0}),
            (P{{0, 0}, {10, 0}, {20, 0}, {0, 10}, {10, 10}, {20, 10}}));
  // Tiles lie on the grid through the origin: with side 3 and origin (-7, 25), x steps to -1 and 2
  // and y steps to -2 and 1. Rows are the outer loop and columns the inner one.
  EXPECT_EQ(Tiles(TRect{0, 0, 4, 3}, TPoint{3, 3}, TPoint{-7, 25}), (P{{-1, -2}, {2, -2}, {-1, 1}, {2, 1}}));
  EXPECT_EQ(Tiles(TRect{-10, 0, -4, 2}, TPoint{4, 2}, TPoint{1, 0}), (P{{-11, 0}, {-7, 0}}));
  // A rect of no width draws nothing, and so does a null picture, while a rect lying wholly above
  // and to the left still counts as visible.
  EXPECT_TRUE(Tiles(TRect{0, 0, 0, 5}, TPoint{2, 2}, TPoint{0, 0}).empty());
  TRef<TRecordingSurface> surface = New<TRecordingSurface>();
  surface->TileImage(TRect{0, 0, 5, 5}, nullptr, TPoint{});
  EXPECT_TRUE(surface->Points.empty());
  EXPECT_TRUE(surface->IsRectVisible(TRect{-5, -5, -1, -1}));
}

// Answers metrics made from the font size.
class TSizeFontUtils : public TFontUtils {
 public:
  void GetFontMetrics(TFontMetrics& m, const TFontParams& f) override { m = TFontMetrics{int32_t(f.Size), 3, 12}; }
  void GetUnderlineMetrics(const TFontParams&, int32_t&, int32_t&) override {}
  int32_t MeasureText(const TFontParams&, const UnicodeString&, int32_t, int32_t, int32_t&, int32_t&) override {
    return 0;
  }
  TRef<TImage> RenderTextBitmap(const TFontParams&, const UnicodeString&, int32_t, int32_t, TPoint&) override {
    return nullptr;
  }
};

TEST(kvDrawSurfaceTest, FontMetricsComeFromTheFontServices) {
  TFontParams font;
  MakeFontParams(font, u"Arial", 9, 0, TFColor{}, TFColor{}, true);
  TRef<TFontUtils> installed = FontUtils;
  // With no font services installed, the metrics come back zeroed rather than left as they were
  // passed in.
  FontUtils = nullptr;
  TFontMetrics metrics{1, 2, 3};
  GetFontMetrics(metrics, font);
  EXPECT_EQ(metrics.Ascent, 0);
  EXPECT_EQ(metrics.Descent, 0);
  EXPECT_EQ(metrics.Height, 0);
  FontUtils = New<TSizeFontUtils>();
  GetFontMetrics(metrics, font);
  // The installed services are put back before any check, so later tests measure with the real
  // fonts.
  FontUtils = installed;
  EXPECT_EQ(metrics.Ascent, 9);
  EXPECT_EQ(metrics.Height, 12);
}

}  // namespace
