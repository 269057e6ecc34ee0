/*
 * Exercises direct bitmaps: argument checks on creation, row reads through GetPixels and its typed
 * variants with their assertion messages, ClipCopyRects against both bitmaps, CopyRect with and
 * without pixel conversion, FillDirectBitmapRect for each pixel size, cloning and conversion, and
 * class inheritance. Gradient32 builds a source whose blue and green bytes hold each pixel's own x
 * and y, so any copied pixel shows where it came from. TConverterRequestCounter swaps the global
 * GetPixelConverter hook for a counting wrapper and restores it when it is destroyed.
 * AssertionMessage captures an assertion failure as text, so a test can check the message or
 * simply that one occurred.
 */
#include "imaging/kvBitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/SysBitmap.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace {

// A direct bitmap whose 32-bit pixel (x, y) is (B x, G y, R 7, A 255).
TRef<TDirectBitmap> Gradient32(int32_t width, int32_t height) {
  // Coordinates are cast to uint8_t and would wrap above 255, so every caller keeps both sizes
  // small.
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(width, height, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) bitmap->Rows32(y)[x] = TFColorA{uint8_t(x), uint8_t(y), 7, 255};
  return bitmap;
}

TEST(kvBitmapTest, CreateChecksItsArguments) {
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(3, 2, PixelFormatR8G8B8);
  // The last pixel of the last row still compares equal to a default TFColor, so new pixel memory
  // starts zeroed.
  EXPECT_EQ(bitmap->Rows24(1)[2], TFColor{});  // zero-filled
  // A zero width must give this exact message; a zero height and a null format only need to give
  // some message.
  EXPECT_EQ(AssertionMessage([] { New<TDirectBitmap>(0, 2, PixelFormatR8G8B8); }),
            "Assertion failed (kvBitmap, line 611)");
  EXPECT_NE(AssertionMessage([] { New<TDirectBitmap>(2, 0, PixelFormatR8G8B8); }), "");
  EXPECT_NE(AssertionMessage([] { New<TDirectBitmap>(2, 2, nullptr); }), "");
}

TEST(kvBitmapTest, GetPixelsShortensTheCount) {
  TRef<TDirectBitmap> bitmap = Gradient32(10, 2);
  std::vector<uint8_t> buffer(64);
  // Arguments are buffer, buffer offset, x, y and count. Ten pixels from (7,1) in a 10-wide row
  // are cut to the 3 left, and at 4 bytes each the result is 12. So buffer[0] is the blue byte (x
  // = 7), buffer[8] is the blue byte of x = 9, and buffer[9] is its green byte, which holds y = 1.
  EXPECT_EQ(bitmap->GetPixels(buffer, 0, 7, 1, 10), 12);  // 3 pixels left in the row
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[8], 9);
  EXPECT_EQ(buffer[9], 1);
  // Count 0 copies nothing and does not look at the buffer.
  std::vector<uint8_t> none;
  EXPECT_EQ(bitmap->GetPixels(none, 0, 0, 0, 0), 0);
}

TEST(kvBitmapTest, GetPixelsChecks) {
  TRef<TDirectBitmap> bitmap = Gradient32(10, 2);
  std::vector<uint8_t> bytes(8);
  std::vector<TFColorA> pixels(10);
  std::vector<TFColor> colors(11);
  // Each case pairs an action with the start of the message it must raise.
  struct Case {
    std::function<void()> Action;
    const char* Message;
  } cases[] = {
      {[&] { bitmap->GetPixels(bytes, 0, 10, 0, 1); }, "TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {[&] { bitmap->GetPixels(bytes, 0, 0, -1, 1); }, "TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {[&] { bitmap->GetPixels(bytes, -1, 0, 0, 1); }, "TDirectBitmap.GetPixels - Offset out of Bounds"},
      {[&] { bitmap->GetPixels(bytes, 4, 0, 0, 2); }, "TDirectBitmap.GetPixels - Not Enought Pixel Buffer Space"},
      {[&] { bitmap->GetPixels32(pixels, 0, 1, 0, 10); }, "TDirectBitmap.GetPixels32 out of Bitmap.Size"},
      {[&] { bitmap->GetPixels32(pixels, 1, 0, 0, 10); }, "TDirectBitmap.GetPixels32 - Out of Pixel Buffer Bounds"},
      {[&] { bitmap->GetPixels24(colors, 0, 0, 0, 1); }, "Assertion failed"},
  };
  // The text is cut at " (kvBitmap" so only the message before the location is compared; when that
  // marker is absent, find returns npos and substr keeps the whole text.
  for (const Case& c : cases) {
    std::string message = AssertionMessage(c.Action);
    EXPECT_EQ(message.substr(0, message.find(" (kvBitmap")), c.Message);
  }
  // X + Count = Width + 1 fails even though X lies inside.
  TRef<TDirectBitmap> rgb = New<TDirectBitmap>(10, 2, PixelFormatR8G8B8);
  // GetPixels shortens an overlong count, but the typed reads assert instead: x = 1 with count 10
  // needs 11 columns of a 10-wide row.
  std::string message = AssertionMessage([&] { rgb->GetPixels24(colors, 0, 1, 0, 10); });
  EXPECT_EQ(message.substr(0, message.find(" (")), "TDirectBitmap.GetPixels24 out of Bitmap.Size");
  // A full row from x = 0 fits exactly, and its last element is pixel (9,1).
  bitmap->GetPixels32(pixels, 0, 0, 1, 10);
  EXPECT_EQ(pixels[9], (TFColorA{9, 1, 7, 255}));
}

// Both bitmaps are 20 by 20. In the first case a destination at -5 drops 5 columns and rows, so
// the width becomes 15 - 5 = 10 and the source moves to 5. In the third case a source x of -3
// moves the destination to 3 and leaves 20 - 3 = 17 columns, while source y 2 leaves 18 rows. A
// call fails when nothing is left, including a zero width.
TEST(kvBitmapTest, ClipCopyRects) {
  struct Case {
    int32_t DestX, DestY, Width, Height, SourceX, SourceY;
    bool Result;
    int32_t ClippedDestX, ClippedDestY, ClippedWidth, ClippedHeight, ClippedSourceX, ClippedSourceY;
  } cases[] = {
      {-5, -5, 15, 15, 0, 0, true, 0, 0, 10, 10, 5, 5},
      {15, 15, 10, 10, 0, 0, true, 15, 15, 5, 5, 0, 0},
      {0, 0, 20, 20, -3, 2, true, 3, 0, 17, 18, 0, 2},
      {0, 0, 5, 5, 18, 18, true, 0, 0, 2, 2, 18, 18},
      {20, 0, 5, 5, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {-5, 0, 5, 5, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 5, 5, 20, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 5, 5, -5, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 5, 0, 0, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // ClipCopyRects rewrites its six arguments in place, so each case works on copies; the clipped
    // values are checked only when it returns true.
    int32_t dx = c.DestX, dy = c.DestY, w = c.Width, h = c.Height, sx = c.SourceX, sy = c.SourceY;
    bool result = ClipCopyRects(dx, dy, w, h, sx, sy, TPoint{20, 20}, TPoint{20, 20});
    SCOPED_TRACE(testing::Message() << c.DestX << "," << c.DestY << " " << c.Width << "x" << c.Height << " from "
                                    << c.SourceX << "," << c.SourceY);
    EXPECT_EQ(result, c.Result);
    if (result) {
      EXPECT_EQ((std::vector<int32_t>{dx, dy, w, h, sx, sy}),
                (std::vector<int32_t>{c.ClippedDestX, c.ClippedDestY, c.ClippedWidth, c.ClippedHeight,
                                      c.ClippedSourceX, c.ClippedSourceY}));
    }
  }
}

TEST(kvBitmapTest, CopyRectClipsBothSides) {
  TRef<TDirectBitmap> source = Gradient32(20, 20);
  TRef<TDirectBitmap> dest = New<TDirectBitmap>(20, 20, PixelFormatA8R8G8B8);
  // The rectangle spans -5 to 10 on both axes, the same area as the first clipping case. After
  // clipping, destination (0,0) takes source (5,5), and nothing at column or row 10 is written
  // because the right and bottom edges are exclusive.
  dest->CopyRect(TRect{-5, -5, 10, 10}, source.get(), TPoint{0, 0});
  EXPECT_EQ(dest->Rows32(0)[0], (TFColorA{5, 5, 7, 255}));
  EXPECT_EQ(dest->Rows32(9)[9], (TFColorA{14, 14, 7, 255}));
  EXPECT_EQ(dest->Rows32(10)[9], TFColorA{});
  EXPECT_EQ(dest->Rows32(9)[10], TFColorA{});
}

TPixelConverter* CountingGetPixelConverter(TPixelFormat* dest, TPixelFormat* source);
TGetPixelConverter SavedGetPixelConverter = nullptr;
int ConverterRequests = 0;
// Forwards to the hook saved by the counter, so conversion still happens while every request is
// counted.
TPixelConverter* CountingGetPixelConverter(TPixelFormat* dest, TPixelFormat* source) {
  ++ConverterRequests;
  return SavedGetPixelConverter(dest, source);
}

// Counts the converter requests while it lives.
struct TConverterRequestCounter {
  TConverterRequestCounter() {
    // The current hook is saved before it is replaced, so the wrapper can forward to it and the
    // destructor can restore it.
    SavedGetPixelConverter = GetPixelConverter;
    GetPixelConverter = &CountingGetPixelConverter;
    ConverterRequests = 0;
  }
  ~TConverterRequestCounter() { GetPixelConverter = SavedGetPixelConverter; }
};

TEST(kvBitmapTest, CopyRectConvertsOnlyBetweenFormats) {
  TConverterRequestCounter counter;
  TRef<TDirectBitmap> source = Gradient32(4, 3);
  TRef<TDirectBitmap> same = New<TDirectBitmap>(4, 3, PixelFormatA8R8G8B8);
  // Copying between bitmaps of one format must not ask for a converter at all.
  same->CopyFrom(source.get());
  EXPECT_EQ(ConverterRequests, 0);
  EXPECT_EQ(same->Rows32(2)[3], (TFColorA{3, 2, 7, 255}));

  // An empty clipped area asks for no converter either.
  TRef<TDirectBitmap> rgb = New<TDirectBitmap>(4, 3, PixelFormatR8G8B8);
  // The source point (4,0) is already past the right edge of the 4-wide source, so clipping leaves
  // nothing to copy and no converter is requested.
  rgb->CopyRect(TRect{0, 0, 4, 3}, source.get(), TPoint{4, 0});
  EXPECT_EQ(ConverterRequests, 0);

  rgb->CopyFrom(source.get());
  EXPECT_EQ(ConverterRequests, 1);  // once per copy, not per row
  EXPECT_EQ(rgb->Rows24(2)[3], (TFColor{3, 2, 7}));
}

// MakeARGB takes red, green, blue and alpha, and the 24- and 32-bit rows store blue first, as the
// expected bytes show.
TEST(kvBitmapTest, FillByPixelSize) {
  TARGB color = MakeARGB(0x10, 0x20, 0x30, 0x40);
  struct Case {
    TPixelFormat* Format;
    std::vector<uint8_t> Pixel;
  } cases[] = {
      {PixelFormatY8, {32}},  // (16 + 32 + 48) div 3
      {PixelFormatB5G6R5, {0x06, 0x11}},  // (2 shl 11) or (8 shl 5) or 6
      {PixelFormatB5G5R5X1, {0x86, 0x08}},  // (2 shl 10) or (4 shl 5) or 6
      {PixelFormatR8G8B8, {0x30, 0x20, 0x10}},
      {PixelFormatA8R8G8B8, {0x30, 0x20, 0x10, 0x40}},
      {PixelFormatA16R16G16B16, {0, 0, 0, 0, 0, 0, 0, 0}},  // nothing written
  };
  for (const Case& c : cases) {
    TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(4, 3, c.Format);
    // Clipped to the 4 by 3 bitmap, the rectangle covers columns 0 to 1 of rows 1 to 2.
    FillDirectBitmapRect(bitmap.get(), TRect{-1, 1, 2, 9}, color);
    size_t size = c.Pixel.size();
    // These bytes are pixel (1,2), inside the fill; the next ones checked are pixel (0,0), above
    // it.
    std::vector<uint8_t> inside(bitmap->Row(2) + size, bitmap->Row(2) + 2 * size);
    std::vector<uint8_t> outside(bitmap->Row(0), bitmap->Row(0) + size);
    EXPECT_EQ(inside, c.Pixel) << c.Format->Name.View();
    EXPECT_EQ(outside, std::vector<uint8_t>(size, 0)) << c.Format->Name.View();
    // The first byte of pixel (2,1) stays zero, so the right edge is exclusive for every pixel
    // size.
    EXPECT_EQ(bitmap->Row(1)[2 * size], 0) << c.Format->Name.View();  // right of the rectangle
  }
}

TEST(kvBitmapTest, CloneAndConvert) {
  TRef<TDirectBitmap> source = Gradient32(5, 4);
  // The clone is a TDirectBitmap with equal pixels but its own pixel memory, as the differing row
  // addresses show.
  TRef<TBitmap> clone = source->Clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetBitmapClass(), &TDirectBitmap::Class);
  auto* direct = static_cast<TDirectBitmap*>(clone.get());
  EXPECT_EQ(direct->Rows32(3)[4], source->Rows32(3)[4]);
  EXPECT_NE(direct->Row(0), source->Row(0));

  // TBitmap requests are served by the first factory of the chain.
  TRef<TBitmap> converted = source->ConvertTo(PixelFormatR8G8B8, &TBitmap::Class);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->GetBitmapClass(), &TSysDirectWrapper::Class);
  EXPECT_EQ(converted->PixelFormat, PixelFormatR8G8B8);
  EXPECT_EQ(static_cast<TSysBitmap*>(converted.get())->Rows24(3)[4], (TFColor{4, 3, 7}));

  // A null format or null class leaves that side unchecked; a different format, or a class the
  // bitmap does not derive from, makes it incompatible.
  EXPECT_TRUE(source->IsCompatible(nullptr, &TBitmap::Class));
  EXPECT_TRUE(source->IsCompatible(PixelFormatA8R8G8B8, nullptr));
  EXPECT_FALSE(source->IsCompatible(PixelFormatR8G8B8, nullptr));
  EXPECT_FALSE(source->IsCompatible(nullptr, &TSysBitmap::Class));
}

// Without an explicit callback the conversion reports through the source's OnProgress; with one it
// calls the given callback, and the result carries a progress callback.
TEST(kvBitmapTest, ConvertToPassesProgressOn) {
  TRef<TDirectBitmap> source = Gradient32(5, 4);
  int own = 0, given = 0;
  source->OnProgress = [&](float) { return ++own, true; };
  TRef<TBitmap> a = source->ConvertTo(nullptr, &TSysBitmap::Class);
  EXPECT_GT(own, 0);
  TRef<TBitmap> b = source->ConvertTo(nullptr, &TSysBitmap::Class, [&](float) { return ++given, true; });
  EXPECT_GT(given, 0);
  EXPECT_TRUE(b->OnProgress);
}

TEST(kvBitmapTest, ClassInheritance) {
  // A class counts as inheriting from itself, and a null base is never matched.
  EXPECT_TRUE(ClassInheritsFrom(&TCropBitmap::Class, &TBitmap::Class));
  EXPECT_TRUE(ClassInheritsFrom(&TCropBitmap::Class, &TCropBitmap::Class));
  EXPECT_FALSE(ClassInheritsFrom(&TSysBitmap::Class, &TCropBitmap::Class));
  EXPECT_FALSE(ClassInheritsFrom(&TDirectBitmap::Class, &TSysBitmap::Class));
  EXPECT_FALSE(ClassInheritsFrom(&TDirectBitmap::Class, nullptr));
}

}  // namespace
