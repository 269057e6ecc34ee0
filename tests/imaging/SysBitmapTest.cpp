/*
 * Checks system bitmaps against exact pixel values: wrapping and ownership, rectangle copies with
 * and without premultiplying, progress and stopping, bounded pixel reads, crop views that share
 * their source's memory, solid fills in several formats, and the two premultiply row helpers. Each
 * test builds its own bitmaps through NewSysBitmap or the shared helpers (FilledBitmap, PixelAt,
 * AssertionMessage, LiveObjectCount), changes them through the call under test, and reads bytes
 * back. Failures in the code under test are caught as assertion messages, and some tests compare
 * those messages word for word.
 */
#include "imaging/SysBitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

// Builds a 1 × 1 straight-alpha bitmap holding one given pixel, used as the source for the
// single-pixel copy cases.
TRef<TSysBitmap> OnePixel(TFColorA pixel) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(1, 1, PixelFormatA8R8G8B8);
  bitmap->Rows32(0)[0] = pixel;
  return bitmap;
}

TEST(SysBitmapTest, NewSysBitmapIsAWrapperOwningItsPixels) {
  // The count is read before the scope, so the later difference counts only what this test
  // creates. The wrapper and the bitmap it wraps make up the expected two.
  size_t before = LiveObjectCount();
  {
    TRef<TSysBitmap> bitmap = NewSysBitmap(3, 2, PixelFormatR8G8B8);
    ASSERT_TRUE(bitmap);
    auto* wrapper = dynamic_cast<TSysDirectWrapper*>(bitmap.get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(wrapper->Owns);
    // Both rows are the same address, so the wrapper reads its source's memory rather than a copy
    // of it.
    EXPECT_EQ(wrapper->Row(1), wrapper->Source->Row(1));
    EXPECT_EQ(wrapper->Pitch, 0);
    EXPECT_EQ(LiveObjectCount(), before + 2);
  }
  EXPECT_EQ(LiveObjectCount(), before);  // releasing the wrapper frees both
}

TEST(SysBitmapTest, WrapperChecksItsSource) {
  EXPECT_EQ(AssertionMessage([] { New<TSysDirectWrapper>(nullptr, false); }),
            "TSysDirectWrapper.Create - Bitmap not Assigned (SysBitmap, line 451)");
  // A bitmap two rows high given a list of only one row pointer trips a general assertion that
  // carries no message of its own.
  EXPECT_EQ(AssertionMessage([] { New<TSysBitmap>(TPoint{2, 2}, PixelFormatA8, std::vector<uint8_t*>(1), 0); }),
            "Assertion failed (SysBitmap, line 213)");
}

// pmShr8 scales each channel as c × a shr 8 and pmDiv255 as c × a div 255. For 255 at alpha 254
// that gives 64770 shr 8 = 253 against 64770 div 255 = 254. At alpha 255 both leave the pixel as
// it is, even though 255 × 255 shr 8 would be 254. Alpha 0 clears every channel, and pmNone copies
// the pixel unchanged.
TEST(SysBitmapTest, CopyRectPremultiplies) {
  struct Case {
    int32_t Mode;
    TFColorA Pixel, Expected;
  } cases[] = {
      {pmShr8, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {pmDiv255, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {pmShr8, {255, 0, 0, 254}, {253, 0, 0, 254}},
      {pmDiv255, {255, 0, 0, 254}, {254, 0, 0, 254}},
      {pmShr8, {255, 1, 2, 255}, {255, 1, 2, 255}},
      {pmDiv255, {255, 1, 2, 255}, {255, 1, 2, 255}},
      {pmShr8, {255, 1, 2, 0}, {0, 0, 0, 0}},
      {pmNone, {200, 100, 50, 128}, {200, 100, 50, 128}},
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> source = OnePixel(c.Pixel);
    TRef<TSysBitmap> dest = NewSysBitmap(1, 1, PixelFormatA8R8G8B8);
    dest->CopyRect(TRect{0, 0, 1, 1}, source.get(), TPoint{0, 0}, c.Mode);
    EXPECT_EQ(PixelAt(dest.get(), 0, 0), c.Expected) << c.Pixel << " mode " << c.Mode;
  }
}

// Rows long enough for the vector kernels, copied at an odd offset, within
// one bitmap too (shifted left, as the copy may run in one pass): each pixel
// as its formula says.
TEST(SysBitmapTest, CopyRectPremultipliesWideRows) {
  // An odd width of 77 leaves a tail after any even-sized block.
  constexpr int32_t Width = 77;
  TRef<TSysBitmap> source = NewSysBitmap(Width, 2, PixelFormatA8R8G8B8);
  std::vector<TFColorA> row;
  for (int32_t x = 0; x < Width; ++x)
    row.push_back(TFColorA{uint8_t(x * 3), uint8_t(255 - x), uint8_t(x * 7), uint8_t(x % 3 ? x * 11 : 255)});
  for (int32_t y = 0; y < 2; ++y) std::memcpy(source->Row(y), row.data(), row.size() * 4);
  for (int32_t mode : {pmShr8, pmDiv255}) {
    // With the source point at (1, 0), destination column x takes source column x + 1, so the
    // expected row starts at the source's second pixel.
    std::vector<TFColorA> expected(row.begin() + 1, row.end());
    if (mode == pmDiv255)
      PremultiplyRow255(expected.data(), Width - 1);
    else
      PremultiplyRow256(expected.data(), Width - 1);
    TRef<TSysBitmap> dest = NewSysBitmap(Width, 2, PixelFormatA8R8G8B8);
    dest->CopyRect(TRect{0, 0, Width - 1, 2}, source.get(), TPoint{1, 0}, mode);
    TRef<TSysBitmap> self = NewSysBitmap(Width, 2, PixelFormatA8R8G8B8);
    // The in-place copy starts from the same straight pixels as the source, so its result must
    // equal the copy between two bitmaps.
    self->CopyFrom(source.get());
    self->CopyRect(TRect{0, 0, Width - 1, 2}, self.get(), TPoint{1, 0}, mode);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < Width - 1; ++x) {
        EXPECT_EQ(PixelAt(dest.get(), x, y), expected[size_t(x)]) << "mode " << mode << " at " << x;
        EXPECT_EQ(PixelAt(self.get(), x, y), expected[size_t(x)]) << "in place, mode " << mode << " at " << x;
      }
  }
}

TEST(SysBitmapTest, CopyRectPremultiplyNeedsAlpha) {
  TRef<TSysBitmap> source = OnePixel({200, 100, 50, 128});
  TRef<TSysBitmap> rgb = NewSysBitmap(1, 1, PixelFormatR8G8B8);
  // A destination without alpha ignores the premultiply mode: the colour arrives unhalved.
  rgb->CopyRect(TRect{0, 0, 1, 1}, source.get(), TPoint{0, 0}, pmShr8);
  EXPECT_EQ(rgb->Rows24(0)[0], (TFColor{200, 100, 50}));
  // An invalid mode fails even when nothing would be copied.
  EXPECT_EQ(AssertionMessage([&] { rgb->CopyRect(TRect{5, 5, 6, 6}, source.get(), TPoint{0, 0}, 128); }),
            "Invalid APremultiply parameter Value (SysBitmap, line 301)");
}

TEST(SysBitmapTest, CopyRectFromEveryKindOfSource) {
  // Same format and converted, from a system bitmap and from a direct one.
  TRef<TDirectBitmap> direct = New<TDirectBitmap>(4, 4, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) direct->Rows32(y)[x] = TFColorA{uint8_t(x), uint8_t(y), 9, 128};
  TRef<TSysDirectWrapper> sys = New<TSysDirectWrapper>(direct.get(), false);
  for (TBitmap* source : {static_cast<TBitmap*>(direct.get()), static_cast<TBitmap*>(sys.get())}) {
    TRef<TSysBitmap> same = NewSysBitmap(4, 4, PixelFormatA8R8G8B8);
    // The destination rectangle starts at (1, 1) and the source point is (0, 1), so destination
    // (x, y) reads source (x − 1, y). Destination (3, 3) therefore takes source (2, 3) = {2, 3, 9,
    // 128}, and (0, 0) lies outside the rectangle and stays zero.
    same->CopyRect(TRect{1, 1, 4, 4}, source, TPoint{0, 1}, pmNone);
    EXPECT_EQ(PixelAt(same.get(), 3, 3), (TFColorA{2, 3, 9, 128}));
    EXPECT_EQ(PixelAt(same.get(), 0, 0), TFColorA{});

    TRef<TSysBitmap> rgb = NewSysBitmap(4, 4, PixelFormatR8G8B8);
    rgb->CopyRect(TRect{1, 1, 4, 4}, source, TPoint{0, 1}, pmNone);
    EXPECT_EQ(rgb->Rows24(3)[3], (TFColor{2, 3, 9}));

    TRef<TSysBitmap> premultiplied = NewSysBitmap(4, 4, PixelFormatA8r8g8b8);
    premultiplied->CopyFrom(source);
    // Copying into the premultiplied format scales by alpha 128 and truncates: 3 → 1, 2 → 1, 9 →
    // 4, at source pixel (3, 2).
    EXPECT_EQ(PixelAt(premultiplied.get(), 3, 2), (TFColorA{1, 1, 4, 128}));
  }
}

TEST(SysBitmapTest, CopyRectReportsProgressAndStops) {
  TRef<TSysBitmap> source = FilledBitmap(2, 4, PixelFormatA8R8G8B8, 7);
  TRef<TSysBitmap> dest = NewSysBitmap(2, 4, PixelFormatA8R8G8B8);
  std::vector<float> reported;
  dest->OnProgress = [&](float f) {
    reported.push_back(f);
    return true;
  };
  dest->CopyFrom(source.get());
  // Five reports for four rows: one at 0 and one after each row, ending at 1.
  EXPECT_EQ(reported, (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));

  TRef<TSysBitmap> stopped = NewSysBitmap(2, 4, PixelFormatA8R8G8B8);
  // The callback refuses from 0.5 on. Rows 0 and 1 are copied and the copy stops before row 2.
  stopped->OnProgress = [](float f) { return f < 0.4f; };
  stopped->CopyFrom(source.get());
  EXPECT_EQ(stopped->Row(1)[0], 7);  // rows already copied stay
  EXPECT_EQ(stopped->Row(2)[0], 0);
}

TEST(SysBitmapTest, GetPixelsIsLimitedByBufferAndRow) {
  TRef<TSysBitmap> bitmap = FilledBitmap(10, 2, PixelFormatR8G8B8, 5);
  std::vector<uint8_t> buffer(8, 0);
  // The arguments are buffer, offset into it, x, y and pixel count. From offset 1, an 8-byte
  // buffer has 7 bytes left, which holds two 3-byte pixels, so 6 bytes are written and buffer[7]
  // is untouched.
  EXPECT_EQ(bitmap->GetPixels(buffer, 1, 0, 0, 10), 6);  // room for 2 pixels
  EXPECT_EQ(buffer[7], 0);
  // Starting at x = 9 of a 10-pixel row, only one pixel remains, so 3 bytes are written.
  EXPECT_EQ(bitmap->GetPixels(buffer, 0, 9, 1, 10), 3);
  EXPECT_EQ(bitmap->GetPixels(buffer, 0, 0, 2, 1), 0);  // no row 2
  std::vector<TFColor> colors(4);
  // Five pixels from x = 7 are cut to three, which land in colors[1..3]. colors[3] is x = 9.
  bitmap->GetPixels24(colors, 1, 7, 0, 5);  // shortened to the row's end
  EXPECT_EQ(colors[3], (TFColor{5, 5, 5}));
  EXPECT_NE(AssertionMessage([&] { bitmap->GetPixels32({}, 0, 0, 0, 1); }), "");
}

TEST(SysBitmapTest, CropViews) {
  TRef<TSysBitmap> source = FilledBitmap(100, 100, PixelFormatA8R8G8B8, 0);
  // The rectangle is clipped to the source, leaving a 5 × 5 view whose first row is the source's
  // first row.
  TRef<TCropBitmap> crop = New<TCropBitmap>(TRect{-10, -10, 5, 5}, source.get(), false);
  EXPECT_EQ(crop->Width, 5);
  EXPECT_EQ(crop->Height, 5);
  EXPECT_EQ(crop->Row(0), source->Row(0));

  TRef<TCropBitmap> inner = New<TCropBitmap>(TRect{20, 30, 40, 50}, source.get(), true);
  EXPECT_EQ(inner->Width, 20);
  EXPECT_EQ(inner->Owner, source.get());
  // The view shares the pixels both ways.
  inner->Rows32(0)[0] = TFColorA{1, 2, 3, 4};
  EXPECT_EQ(PixelAt(source.get(), 20, 30), (TFColorA{1, 2, 3, 4}));
  // 0x80112233 is read as A = 0x80, R = 0x11, G = 0x22, B = 0x33.
  FillSysBitmapRect(source.get(), TRect{21, 31, 22, 32}, 0x80112233);
  EXPECT_EQ(PixelAt(inner.get(), 1, 1), (TFColorA{0x33, 0x22, 0x11, 0x80}));

  // An owning view keeps its source alive.
  size_t before = LiveObjectCount();
  TSysBitmap* raw = source.get();
  source.reset();
  // The owning view still holds the source, so dropping the test's reference leaves one.
  EXPECT_EQ(raw->GetRefCount(), 1);
  inner.reset();
  crop.reset();
  // Once both views and the source are gone, the live count has fallen by four objects.
  EXPECT_EQ(LiveObjectCount(), before - 4);

  TRef<TSysBitmap> other = NewSysBitmap(100, 100, PixelFormatA8R8G8B8);
  // A rectangle starting at the source's right edge clips to nothing and is refused.
  EXPECT_EQ(AssertionMessage([&] { New<TCropBitmap>(TRect{100, 0, 120, 10}, other.get(), false); }),
            "TCropBitmap.Create - Bitmap is Empty (SysBitmap, line 402)");
}

TEST(SysBitmapTest, FillConvertsTheColourOnce) {
  struct Case {
    TPixelFormat* Format;
    std::vector<uint8_t> Pixel;
  } cases[] = {
      {PixelFormatA8R8G8B8, {0x33, 0x22, 0x11, 0x80}},
      {PixelFormatR8G8B8, {0x33, 0x22, 0x11}},
      {PixelFormatB8G8R8, {0x11, 0x22, 0x33}},
      {PixelFormatA8, {0x80}},
      {PixelFormatB5G6R5, {0x06, 0x11}},
  };
  for (const Case& c : cases) {
    // Wider than the pattern, so that each row takes several pieces.
    TRef<TSysBitmap> bitmap = NewSysBitmap(1003, 3, c.Format);
    FillSysBitmapRect(bitmap.get(), TRect{2, 1, 1002, 2}, 0x80112233);
    size_t size = c.Pixel.size();
    // These are the first and last filled columns and an adjacent pair in between.
    for (int32_t x : {2, 769, 770, 1001}) {
      std::vector<uint8_t> pixel(bitmap->Row(1) + x * size, bitmap->Row(1) + (x + 1) * size);
      EXPECT_EQ(pixel, c.Pixel) << c.Format->Name.View() << " x " << x;
    }
    // Columns 1 and 1002 and row 0 sit just outside the rectangle and must stay zero.
    for (int32_t x : {1, 1002}) EXPECT_EQ(bitmap->Row(1)[x * size], 0) << c.Format->Name.View() << " x " << x;
    EXPECT_EQ(bitmap->Row(0)[2 * size], 0);
  }
}

TEST(SysBitmapTest, PremultiplyRowsAgreeWithTheirFormulas) {
  std::vector<TFColorA> pixels;
  // Every alpha from 0 to 255 meets channel values in steps of 5, so the check covers the opaque
  // skip and the full range of both formulas.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; c += 5) pixels.push_back(TFColorA{uint8_t(c), uint8_t(255 - c), uint8_t(c / 2), uint8_t(a)});
  std::vector<TFColorA> div = pixels, shr = pixels;
  PremultiplyRow255(div.data(), int32_t(div.size()));
  PremultiplyRow256(shr.data(), int32_t(shr.size()));
  for (size_t i = 0; i < pixels.size(); ++i) {
    TFColorA p = pixels[i];
    if (p.A == 255) {
      EXPECT_EQ(div[i], p);
      EXPECT_EQ(shr[i], p);
      continue;
    }
    EXPECT_EQ(div[i], (TFColorA{uint8_t(p.B * p.A / 255), uint8_t(p.G * p.A / 255), uint8_t(p.R * p.A / 255), p.A}));
    EXPECT_EQ(shr[i], (TFColorA{uint8_t(p.B * p.A >> 8), uint8_t(p.G * p.A >> 8), uint8_t(p.R * p.A >> 8), p.A}));
  }
}

}  // namespace
