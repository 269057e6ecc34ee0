/*
 * Drives the software drawer through a subclass whose CreateBuffer makes a plain system bitmap in
 * a chosen format and counts the requests. Tests cover buffer resizing, blended fills, image draws
 * with offset, opacity, clipping and alpha, scaled draws that keep a scaled copy in the draw
 * parameters, and a five-fold reduction that must not alias. The Drawer helper sets a target,
 * clears the 3-byte buffer and marks it all dirty, because draws reach only the dirty area. After
 * EndFrame, only rectangles added again are drawn.
 */
#include "imaging/SysDevDrawer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "imaging/SysImage.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace {

class TMemoryDrawer : public TSysDevDrawer {
 public:
  // Runs the base Create before storing the format that CreateBuffer will use.
  void Create(TPixelFormat* format) {
    TSysDevDrawer::Create();
    Format = format;
  }
  // Counts every request. A null format yields no buffer, which SetTarget then refuses, as it does
  // the 4-byte A8R8G8B8 format.
  TRef<TSysBitmap> CreateBuffer(int32_t w, int32_t h) override {
    ++Made;
    return Format ? NewSysBitmap(w, h, Format) : nullptr;
  }

  TPixelFormat* Format = nullptr;
  int Made = 0;
};

TRef<TMemoryDrawer> Drawer(TPixelFormat* format, int32_t w, int32_t h, uint8_t fill = 0) {
  TRef<TMemoryDrawer> drawer = New<TMemoryDrawer>(format);
  drawer->SetTarget(nullptr, TRect{0, 0, w, h});
  // The fill writes w × 3 bytes per row, so the helper is only used with 3-byte formats.
  for (int32_t y = 0; y < h; ++y) std::fill_n(drawer->Buffer->Row(y), w * 3, fill);
  drawer->AddDirtyRect(TRect{0, 0, w, h});
  return drawer;
}

TRef<TImage> DrawerPicture(TPixelFormat* format, int32_t w, int32_t h, uint8_t fill) {
  TRef<TSysBitmap> bitmap = FilledBitmap(w, h, format, fill);
  return ImageFromBitmap(bitmap.get(), true, u"picture");
}

TFColor At(TMemoryDrawer* drawer, int32_t x, int32_t y) { return drawer->Buffer->Rows24(y)[x]; }

TEST(SysDevDrawerTest, BufferFollowsTheTarget) {
  TRef<TMemoryDrawer> drawer = New<TMemoryDrawer>(PixelFormatR8G8B8);
  drawer->SetTarget(nullptr, TRect{0, 0, 30, 20});
  ASSERT_TRUE(drawer->Buffer);
  EXPECT_EQ(drawer->Buffer->Width, 30);
  EXPECT_EQ(drawer->Buffer->Height, 20);
  drawer->SetTarget(nullptr, TRect{0, 0, 30, 20});
  // The same rectangle does not make a new buffer.
  EXPECT_EQ(drawer->Made, 1);
  drawer->SetTarget(nullptr, TRect{5, 0, 35, 20});
  // A rectangle of the same size at a new position still makes a new buffer.
  EXPECT_EQ(drawer->Made, 2);
  drawer->SetTarget(nullptr, TRect{5, 0, 5, 20});
  // A zero-width target leaves no buffer and makes no request.
  EXPECT_FALSE(drawer->Buffer);
  EXPECT_EQ(drawer->Made, 2);
  // Nothing to draw into: both drawing calls do nothing.
  drawer->FillRect(TRect{0, 0, 5, 5}, 0xFFFFFFFF);
  TSurfaceDrawParams params;
  drawer->DrawImage(DrawerPicture(PixelFormatR8G8B8, 2, 2, 1).get(), TRect{0, 0, 9, 9}, params);

  TRef<TMemoryDrawer> wrong = New<TMemoryDrawer>(PixelFormatA8R8G8B8);
  EXPECT_EQ(AssertionMessage([&] { wrong->SetTarget(nullptr, TRect{0, 0, 2, 2}); }),
            "Usupported Pixel Format (SysDevDrawer, line 137)");
  TRef<TMemoryDrawer> none = New<TMemoryDrawer>(nullptr);
  EXPECT_EQ(AssertionMessage([&] { none->SetTarget(nullptr, TRect{0, 0, 2, 2}); }),
            "Usupported Pixel Format (SysDevDrawer, line 137)");
}

TEST(SysDevDrawerTest, Fills) {
  TRef<TMemoryDrawer> rgb = Drawer(PixelFormatR8G8B8, 4, 4);
  rgb->FillRect(TRect{1, 1, 10, 10}, MakeARGB(255, 255, 255, 128));
  EXPECT_EQ(At(rgb.get(), 0, 0), (TFColor{0, 0, 0}));
  // White at alpha 128 over black gives 127, the half value truncated.
  EXPECT_EQ(At(rgb.get(), 3, 3), (TFColor{127, 127, 127}));
  // Alpha 0 leaves the buffer unchanged.
  rgb->FillRect(TRect{0, 0, 4, 4}, MakeARGB(10, 20, 30, 0));
  EXPECT_EQ(At(rgb.get(), 0, 0), (TFColor{0, 0, 0}));
  rgb->FillRect(TRect{0, 0, 1, 1}, MakeARGB(10, 20, 30, 255));
  EXPECT_EQ(At(rgb.get(), 0, 0), (TFColor{30, 20, 10}));
  // Blending works toward lower values too, truncating toward zero.
  rgb->FillRect(TRect{0, 0, 1, 1}, MakeARGB(0, 0, 0, 128));
  // From 30, 20, 10 toward black at alpha 128: each channel loses half, giving 15, 10, 5.
  EXPECT_EQ(At(rgb.get(), 0, 0), (TFColor{15, 10, 5}));

  // A buffer in the other byte order blends each colour into its own byte.
  TRef<TMemoryDrawer> bgr = Drawer(PixelFormatB8G8R8, 2, 1);
  bgr->FillRect(TRect{0, 0, 2, 1}, MakeARGB(255, 0, 0, 128));
  // In B8G8R8 the blended 255 channel lands in byte 0 and the zero one in byte 2.
  EXPECT_EQ(bgr->Buffer->Row(0)[0], 127);
  EXPECT_EQ(bgr->Buffer->Row(0)[2], 0);
  bgr->FillRect(TRect{1, 0, 2, 1}, MakeARGB(0, 0, 200, 255));
  EXPECT_EQ(bgr->Buffer->Row(0)[5], 200);
}

TEST(SysDevDrawerTest, DrawsAtTheOffsetWithOpacity) {
  TRef<TMemoryDrawer> drawer = Drawer(PixelFormatR8G8B8, 8, 8);
  TRef<TImage> white = DrawerPicture(PixelFormatR8G8B8, 3, 2, 200);
  TSurfaceDrawParams params;
  params.Offset = TFloatPoint{2.5f, 3.5f};  // rounds to (2, 4)
  drawer->DrawImage(white.get(), TRect{0, 0, 8, 8}, params);
  // The 3 × 2 picture placed at (2, 4) covers x = 2..4 and y = 4..5. The pixels checked next sit
  // just outside it.
  EXPECT_EQ(At(drawer.get(), 2, 4), (TFColor{200, 200, 200}));
  EXPECT_EQ(At(drawer.get(), 4, 5), (TFColor{200, 200, 200}));
  EXPECT_EQ(At(drawer.get(), 5, 5), (TFColor{0, 0, 0}));
  EXPECT_EQ(At(drawer.get(), 2, 3), (TFColor{0, 0, 0}));

  params.Offset = TFloatPoint{0, 0};
  params.Opacity = 0.5f;
  drawer->DrawImage(white.get(), TRect{0, 0, 8, 8}, params);
  // At opacity 0.5, 200 over black gives 100.
  EXPECT_EQ(At(drawer.get(), 0, 0), (TFColor{100, 100, 100}));
  // Clip, dirty rectangle and buffer all cut the drawing.
  TRect ended;
  // Ending the frame empties the dirty area. Only pixel (0, 0) is added back, so the 3 × 3 picture
  // reaches that pixel alone.
  drawer->EndFrame(ended);
  drawer->AddDirtyRect(TRect{0, 0, 1, 1});
  params.Opacity = 1;
  drawer->DrawImage(DrawerPicture(PixelFormatR8G8B8, 3, 3, 9).get(), TRect{0, 0, 8, 8}, params);
  EXPECT_EQ(At(drawer.get(), 0, 0), (TFColor{9, 9, 9}));
  EXPECT_EQ(At(drawer.get(), 1, 0), (TFColor{100, 100, 100}));
  drawer->AddDirtyRect(TRect{-50, -50, 50, 50});
  params.Offset = TFloatPoint{6, 6};
  // The 5 × 5 picture at (6, 6) is cut by the 8 × 8 buffer to x and y 6..7.
  drawer->DrawImage(DrawerPicture(PixelFormatR8G8B8, 5, 5, 7).get(), TRect{-100, -100, 100, 100}, params);
  EXPECT_EQ(At(drawer.get(), 7, 7), (TFColor{7, 7, 7}));
  params.Opacity = 0;
  // Opacity 0 draws nothing, so the earlier 7 stays.
  drawer->DrawImage(DrawerPicture(PixelFormatR8G8B8, 5, 5, 99).get(), TRect{0, 0, 8, 8}, params);
  EXPECT_EQ(At(drawer.get(), 7, 7), (TFColor{7, 7, 7}));
}

TEST(SysDevDrawerTest, AlphaPictures) {
  TRef<TMemoryDrawer> drawer = Drawer(PixelFormatR8G8B8, 3, 1);
  TRef<TSysBitmap> bitmap = NewSysBitmap(3, 1, PixelFormatA8R8G8B8);
  bitmap->Rows32(0)[0] = TFColorA{255, 255, 255, 255};
  bitmap->Rows32(0)[1] = TFColorA{255, 255, 255, 0};
  bitmap->Rows32(0)[2] = TFColorA{255, 255, 255, 128};
  TRef<TImage> image = ImageFromBitmap(bitmap.get(), false, u"");
  TSurfaceDrawParams params;
  drawer->DrawImage(image.get(), TRect{0, 0, 3, 1}, params);
  // At full opacity (256 steps) an opaque white pixel over black gives 254.
  EXPECT_EQ(At(drawer.get(), 0, 0), (TFColor{254, 254, 254}));
  EXPECT_EQ(At(drawer.get(), 1, 0), (TFColor{0, 0, 0}));
  EXPECT_EQ(At(drawer.get(), 2, 0), (TFColor{127, 127, 127}));
  params.Opacity = 0.5f;
  drawer->DrawImage(image.get(), TRect{0, 0, 3, 1}, params);
  // k = (255 × 128) div 256 = 127: 254 + (127 × 1) div 256.
  EXPECT_EQ(At(drawer.get(), 0, 0), (TFColor{254, 254, 254}));
  // k = (128 × 128) div 256 = 64: 127 + (64 × 128) div 256.
  EXPECT_EQ(At(drawer.get(), 2, 0), (TFColor{159, 159, 159}));

  // Without alpha a full-opacity draw copies exactly.
  TRef<TSysBitmap> solid = NewSysBitmap(3, 1, PixelFormatR8G8B8);
  solid->Rows24(0)[1] = TFColor{1, 2, 3};
  TSurfaceDrawParams opaque;
  drawer->DrawImage(ImageFromBitmap(solid.get(), false, u"").get(), TRect{0, 0, 3, 1}, opaque);
  // A picture without alpha overwrites every pixel, zeros included, so 254 turns back to 0.
  EXPECT_EQ(At(drawer.get(), 0, 0), (TFColor{0, 0, 0}));
  EXPECT_EQ(At(drawer.get(), 1, 0), (TFColor{1, 2, 3}));
}

TEST(SysDevDrawerTest, ScaledDrawsCacheTheirCopy) {
  TRef<TMemoryDrawer> drawer = Drawer(PixelFormatR8G8B8, 10, 10);
  TRef<TImage> image = DrawerPicture(PixelFormatR8G8B8, 2, 2, 60);
  TSurfaceDrawParams params;
  // The matrix scales the 2 × 2 picture to 4 × 3. With the negative height and offset (1, 5) it
  // covers columns 1..4 and rows 2..4.
  SetSurfaceDrawMatrix(params, TFloatPoint{2, 0}, TFloatPoint{0, -1.5f});
  params.Offset = TFloatPoint{1, 5};
  drawer->DrawImage(image.get(), TRect{0, 0, 10, 10}, params);
  // 4 × 3 pixels, moved up by the negative height and not mirrored.
  EXPECT_EQ(At(drawer.get(), 1, 2), (TFColor{60, 60, 60}));
  EXPECT_EQ(At(drawer.get(), 4, 4), (TFColor{60, 60, 60}));
  EXPECT_EQ(At(drawer.get(), 5, 4), (TFColor{0, 0, 0}));
  EXPECT_EQ(At(drawer.get(), 1, 5), (TFColor{0, 0, 0}));
  // The scaled copy is kept in the parameters' tag, and the same image at the same size reuses it.
  auto* tag = dynamic_cast<TSysImageTag*>(params.Tag.get());
  ASSERT_NE(tag, nullptr);
  TSysBitmap* copy = tag->Bitmap.get();
  EXPECT_EQ(copy->Width, 4);
  EXPECT_EQ(copy->Height, 3);
  drawer->DrawImage(image.get(), TRect{0, 0, 10, 10}, params);
  EXPECT_EQ(tag->Bitmap.get(), copy);
  // Another picture, or another size, makes a new copy.
  TRef<TImage> other = DrawerPicture(PixelFormatR8G8B8, 2, 2, 90);
  drawer->DrawImage(other.get(), TRect{0, 0, 10, 10}, params);
  // A different image replaces the tag's image and its copy, and the new pixels are drawn.
  EXPECT_EQ(tag->Image, other);
  EXPECT_EQ(At(drawer.get(), 1, 2), (TFColor{90, 90, 90}));
  // 2 × 0.001 rounds to a zero width. The draw does nothing and the previous 4-wide copy stays in
  // the tag.
  SetSurfaceDrawMatrix(params, TFloatPoint{0.001f, 0}, TFloatPoint{0, 1});
  drawer->DrawImage(other.get(), TRect{0, 0, 10, 10}, params);
  EXPECT_EQ(tag->Bitmap->Width, 4) << "a zero width draws nothing";
  // Releases the tag that the scaled draws left in the parameters.
  ClearSurfaceDrawParams(params);
}

// A zone plate (rings whose frequency grows with the radius up to the
// limit of the picture) reduced five times: rings finer than the result
// can show come out as even grey, not as false rings.
TEST(SysDevDrawerTest, ReductionsDoNotAlias) {
  const int32_t size = 2000, reduced = 400;
  TRef<TSysBitmap> plate = NewSysBitmap(size, size, PixelFormatR8G8B8);
  for (int32_t y = 0; y < size; ++y) {
    uint8_t* row = plate->Row(y);
    for (int32_t x = 0; x < size; ++x) {
      const double dx = x - size / 2.0, dy = y - size / 2.0;
      // Local frequency r / 2000 cycles per pixel: 0.5 at the border.
      const uint8_t level = uint8_t(std::lround(127.5 + 127.5 * std::cos(M_PI * (dx * dx + dy * dy) / 2000.0)));
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = level;
    }
  }
  TRef<TImage> image = ImageFromBitmap(plate.get(), false, u"zone plate");
  TRef<TMemoryDrawer> drawer = Drawer(PixelFormatR8G8B8, reduced, reduced);
  TSurfaceDrawParams params;
  SetSurfaceDrawMatrix(params, TFloatPoint{0.2f, 0}, TFloatPoint{0, 0.2f});
  drawer->DrawImage(image.get(), TRect{0, 0, reduced, reduced}, params);
  // Beyond a radius of 60 result pixels the rings are finer than the result's
  // limit (300 source pixels: 0.15 cycles per source pixel, 0.75 per result pixel).
  double energy = 0;
  int32_t count = 0;
  for (int32_t y = 0; y < reduced; ++y)
    for (int32_t x = 0; x < reduced; ++x) {
      const double r = std::hypot(x + 0.5 - reduced / 2.0, y + 0.5 - reduced / 2.0);
      // Result radii from 60 to 190 correspond to source radii from 300 to 950. The ring stays
      // inside the plate, whose edge is at 1000.
      if (r < 60 || r > 190) continue;
      const double d = At(drawer.get(), x, y).G - 127.5;
      energy += d * d;
      ++count;
    }
  // Even grey is 127.5. An RMS deviation under 10 means the fine rings were averaged away rather
  // than folded into coarse ones.
  EXPECT_LT(std::sqrt(energy / count), 10.0) << "root mean square deviation from grey";
  ClearSurfaceDrawParams(params);
}

}  // namespace
