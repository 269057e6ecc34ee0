/*
 * Checks TFastDIB: its row layout for each bit count, its channel masks and shifts, memory it owns
 * or borrows, drawing with and without alpha, RLE8 and RLE4 decoding, the TDibBitmap view over a
 * DIB, the bitmap factory for DIB classes, and headers taken from a BITMAPINFO. Most tests size a
 * DIB with SetSize or SetFormat, write pixels through Row, Rows24 or Rows32, and then read the
 * result back from a 24-bit target that has its own device context.
 */
#include "imaging/FastDIB.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

TEST(FastDIBTest, LayoutOfEachBitCount) {
  // Stride is the row length rounded up to 4 bytes, and Gap is the padding left at the end of each
  // row. For 3 pixels at 24 bits, 9 bytes round up to 12, so Gap is 3. For 33 pixels at 1 bit, 5
  // bytes round up to 8, so Gap is 3.
  struct Case {
    int32_t Width, Height, Bits, Stride, Gap;
  } cases[] = {{3, 2, 24, 12, 3}, {3, 2, 1, 4, 3},  {3, 2, 4, 4, 2},  {3, 2, 8, 4, 1},
               {3, 2, 16, 8, 2},  {3, 2, 32, 12, 0}, {33, -5, 1, 8, 3}, {5, 1, 24, 16, 1}};
  for (const Case& c : cases) {
    TRef<TFastDIB> dib = New<TFastDIB>();
    int32_t changes = 0;
    // Counts OnChange calls, so the test can prove that only a real change of size or format fires
    // the handler.
    dib->OnChange = [&](TFastDIB*) { ++changes; };
    dib->SetSize(c.Width, c.Height, c.Bits);
    EXPECT_EQ(dib->Stride, c.Stride) << c.Bits;
    EXPECT_EQ(dib->Gap, c.Gap) << c.Bits;
    // A negative height, as in the 33 by -5 case, still gives a positive AbsHeight and a buffer
    // sized from that height.
    int32_t absHeight = c.Height < 0 ? -c.Height : c.Height;
    EXPECT_EQ(dib->AbsHeight, absHeight);
    EXPECT_EQ(dib->Info.bmiHeader.biSizeImage, uint32_t(absHeight * c.Stride));
    EXPECT_EQ(dib->Info.bmiHeader.biCompression, BI_RGB);
    ASSERT_NE(dib->Bits, nullptr);
    EXPECT_NE(dib->DC, 0);
    // Rows are Stride bytes apart from Bits, whatever the sign of the height.
    EXPECT_EQ(dib->Row(absHeight - 1), dib->Bits + (absHeight - 1) * c.Stride);
    EXPECT_EQ(changes, 1);
    dib->SetSize(c.Width, c.Height, c.Bits);  // unchanged: nothing happens
    EXPECT_EQ(changes, 1);
  }
}

TEST(FastDIBTest, ChannelWidthsMasksAndShifts) {
  struct MaskCase {
    int32_t R, G, B;
    uint32_t Red, Green, Blue;
  } masks[] = {{5, 6, 5, 0xF800, 0x07E0, 0x001F},
               {5, 5, 5, 0x7C00, 0x03E0, 0x001F},
               {8, 8, 8, 0xFF0000, 0xFF00, 0xFF},
               {16, 8, 8, 0xFFFF0000, 0xFF00, 0xFF}};
  for (const MaskCase& c : masks) {
    // ChannelMasks places blue in the low bits, then green, then red. For 5-6-5, blue is 0x001F,
    // green is 0x07E0 and red is 0xF800. MaskBits must count the same widths back from the masks.
    TChannelMasks m = ChannelMasks(c.R, c.G, c.B);
    EXPECT_EQ(m.Red, c.Red);
    EXPECT_EQ(m.Green, c.Green);
    EXPECT_EQ(m.Blue, c.Blue);
    int32_t r, g, b;
    MaskBits(m.Red, m.Green, m.Blue, r, g, b);
    EXPECT_EQ(r, c.R);
    EXPECT_EQ(g, c.G);
    EXPECT_EQ(b, c.B);
  }

  TRef<TFastDIB> dib = New<TFastDIB>();
  // With explicit 5-6-5 widths the DIB needs BI_BITFIELDS, with the masks stored in the colour
  // table.
  dib->SetFormat(nullptr, 4, 4, 16, 5, 6, 5);
  EXPECT_EQ(dib->Info.bmiHeader.biCompression, BI_BITFIELDS);
  EXPECT_EQ(MaskOfEntry(dib->Info.bmiColors[1]), 0x07E0u);
  // The right shifts take 8-bit channels down to their widths: 8 − 6 = 2 for green and 8 − 5 = 3
  // for red. The left shifts place each channel: green sits above the 5 blue bits and red above 5
  // + 6 = 11 bits.
  EXPECT_EQ(dib->GreenShr, 2);
  EXPECT_EQ(dib->RedShr, 3);
  EXPECT_EQ(dib->GreenShl, 5);
  EXPECT_EQ(dib->RedShl, 11);
  dib->SetSize(4, 4, 16);  // the plain layout is 5-5-5
  EXPECT_EQ(dib->Info.bmiHeader.biCompression, BI_RGB);
  EXPECT_EQ(MaskOfEntry(dib->Info.bmiColors[1]), 0x03E0u);
  // A bit count of 0 takes the screen's bit count. These expectations assume a 32-bit screen with
  // 6 green bits.
  dib->SetSize(4, 4, 0);  // the screen's bit count
  EXPECT_EQ(dib->BitCount(), 32);
  EXPECT_EQ(dib->Info.bmiHeader.biCompression, BI_BITFIELDS);
  EXPECT_EQ(GreenBitsOfScreen(), 6);
}

TEST(FastDIBTest, PlainMemoryAndForeignMemory) {
  TRef<TFastDIB> dib = New<TFastDIB>();
  // With UseDibSection off, the buffer is plain memory with no device context, and the DIB owns
  // it.
  dib->UseDibSection = false;
  dib->SetSize(7, 3, 24);
  EXPECT_EQ(dib->DC, 0);
  EXPECT_TRUE(dib->OwnsMemory);
  std::vector<uint8_t> memory(size_t(dib->Stride) * 3);
  // When memory is passed to SetFormat, the DIB uses the caller's buffer as its Bits and no longer
  // owns it. The vector must stay alive while the DIB uses it.
  dib->SetFormat(memory.data(), 7, 3, 24, 0, 0, 0);
  EXPECT_EQ(dib->Bits, memory.data());
  EXPECT_FALSE(dib->OwnsMemory);
  EXPECT_EQ(dib->Row(2), memory.data() + 2 * dib->Stride);
}

// A 24-bit target with a device context, filled with one value.
TRef<TFastDIB> Target(int32_t w, int32_t h, uint8_t value) {
  // Returns a 24-bit target with a device context, every byte set to value, so that untouched
  // pixels can be spotted.
  TRef<TFastDIB> target = New<TFastDIB>();
  target->SetSize(w, h, 24);
  for (int32_t i = 0; i < h; ++i) std::fill_n(target->Row(i), w * 3, value);
  return target;
}

TEST(FastDIBTest, DrawAlphaBlendsByAlpha) {
  TRef<TFastDIB> dib = New<TFastDIB>();
  // Each pixel of the 32-bit source tests a different alpha: half, none, full, and a quarter.
  dib->SetSize(4, 1, 32);
  TFColorA* row = dib->Rows32(0);
  row[0] = TFColorA{255, 255, 255, 128};
  row[1] = TFColorA{10, 20, 30, 0};
  row[2] = TFColorA{10, 20, 30, 255};
  row[3] = TFColorA{0, 100, 50, 64};
  TRef<TFastDIB> target = Target(4, 1, 200);
  // Pixel 0 is set to black so that blending white at alpha 128 shows up. 0 − ((0 − 255) × 128 shr
  // 8) = 128, because −127.5 rounds down to −128.
  target->Rows24(0)[0] = TFColor{0, 0, 0};
  dib->DrawAlpha(target->DC, 0, 0, 4, 1, 0, 0);
  const TFColor* out = target->Rows24(0);
  EXPECT_EQ(out[0], (TFColor{128, 128, 128}));
  // Alpha 0 leaves the target's 200 unchanged.
  EXPECT_EQ(out[1], (TFColor{200, 200, 200}));
  // Alpha 255 gives the source values exactly.
  EXPECT_EQ(out[2], (TFColor{10, 20, 30}));
  // 200 − ((200 − 0) × 64) shr 8 = 150; 200 − ((100) × 64) shr 8 = 175;
  // 200 − (150 × 64) shr 8 = 163 (37.5 rounds down).
  EXPECT_EQ(out[3], (TFColor{150, 175, 163}));

  // Clipped at the target's left edge: source column 1 lands on 0.
  TRef<TFastDIB> shifted = Target(4, 1, 7);
  // Drawn at x = −2, the two source columns that fall left of the target are clipped away.
  dib->DrawAlpha(shifted->DC, -2, 0, 4, 1, 0, 0);
  EXPECT_EQ(shifted->Rows24(0)[0], (TFColor{10, 20, 30}));
  EXPECT_EQ(shifted->Rows24(0)[1].G, 7 - ((7 - 100) * 64 >> 8));
  // Only two source columns are left inside the target, so column 2 keeps its fill of 7.
  EXPECT_EQ(shifted->Rows24(0)[2], (TFColor{7, 7, 7}));
}

TEST(FastDIBTest, DrawCopiesThroughTheDeviceContextOrFromMemory) {
  // Both paths must give the same pixels: the DIB section's device context and the plain-memory
  // copy.
  for (bool section : {true, false}) {
    TRef<TFastDIB> dib = New<TFastDIB>();
    dib->UseDibSection = section;
    dib->SetSize(3, 2, 24);
    for (int32_t i = 0; i < 2; ++i)
      for (int32_t x = 0; x < 3; ++x) dib->Rows24(i)[x] = TFColor{uint8_t(x), uint8_t(i), 9};
    TRef<TFastDIB> target = Target(4, 3, 0);
    // The 3 by 2 picture goes to (1, 1) from the top of a 4 by 3 target. That covers target memory
    // rows 0 and 1 and columns 1 to 3.
    dib->Draw(target->DC, 1, 1, 3, 2, 0, 0);
    // Memory row 0 is the bottom line of both pictures.
    EXPECT_EQ(target->Rows24(0)[1], (TFColor{0, 0, 9})) << section;
    // Target column 3 gets source column 2. Memory row 1 gets source memory row 1, so the pixel is
    // {x 2, row 1, 9}.
    EXPECT_EQ(target->Rows24(1)[3], (TFColor{2, 1, 9})) << section;
    // The target's top line, memory row 2, lies outside the drawn area and stays 0.
    EXPECT_EQ(target->Rows24(2)[1], (TFColor{0, 0, 0})) << section;
  }
}

TEST(FastDIBTest, RunLengthDecoding) {
  struct Case {
    int32_t Bits, Width, Height;
    std::vector<uint8_t> Data;
    std::vector<std::vector<uint8_t>> Rows;  // memory order, bytes
  } cases[] = {
      // Absolute run of 3 takes 4 bytes; then a run of 2 and the end.
      {8, 6, 1, {0, 3, 1, 2, 3, 0, 2, 9, 0, 1}, {{1, 2, 3, 9, 9, 0}}},
      // End of line, delta (right 1, up 1), run past the width is cut.
      {8, 3, 3, {1, 5, 0, 0, 0, 2, 1, 1, 4, 6, 0, 1}, {{5, 0, 0}, {0, 0, 0}, {0, 6, 6}}},
      // RLE4: a nibble run of 3; absolute runs of 3 (2 bytes) and 5 (4 bytes).
      {4, 8, 3, {3, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0x00, 0, 1},
       {{0x12, 0x10, 0, 0}, {0xAB, 0xC0, 0, 0}, {0x12, 0x34, 0x50, 0}}},
      // Odd widths: the last pixel goes into a high nibble; nothing past it.
      {4, 3, 1, {5, 0x77, 0, 1}, {{0x77, 0x70, 0, 0}}},
      // Data that ends inside an escape stops cleanly.
      {8, 2, 1, {0, 2, 1}, {{0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    TRef<TFastDIB> dib = New<TFastDIB>();
    dib->SetSize(c.Width, c.Height, c.Bits);
    if (c.Bits == 8)
      dib->DecodeRLE8(c.Data);
    else
      dib->DecodeRLE4(c.Data);
    // Expected rows are listed in memory order, so index 0 is the bottom line. Bytes past the
    // listed ones, such as row padding, are not checked.
    for (size_t r = 0; r < c.Rows.size(); ++r)
      for (size_t i = 0; i < c.Rows[r].size(); ++i)
        EXPECT_EQ(dib->Row(int32_t(r))[i], c.Rows[r][i]) << c.Bits << " bits, row " << r << " byte " << i;
  }
}

TEST(FastDIBTest, DibBitmapsShowTheDibTopRowFirst) {
  // The DibBitmap sees the DIB top-down. Its row 0 is DIB memory row 3 of 4, and its pitch is the
  // negative stride.
  TRef<TDibBitmap> bitmap = NewDibBitmap(3, 4, 24);
  TFastDIB* dib = bitmap->Dib;
  EXPECT_EQ(bitmap->PixelFormat, PixelFormatR8G8B8);
  EXPECT_EQ(bitmap->Row(0), dib->Row(3));
  EXPECT_EQ(bitmap->Pitch, -dib->Stride);
  // The count of 1 shows that only the bitmap holds the DIB.
  EXPECT_EQ(dib->GetRefCount(), 1);
  // A 24-bit DIB matches R8G8B8, so no assertion is expected.
  EXPECT_EQ(AssertionMessage([&] { New<TDibBitmap>(dib, false, PixelFormatR8G8B8); }), "");

  TRef<TDibBitmap> wide = NewDibBitmap(2, 2, 32);
  // A 32-bit DIB cannot be shown as R8G8B8, so an assertion is expected. A bit count of 12 has no
  // format at all.
  EXPECT_EQ(AssertionMessage([&] { New<TDibBitmap>(wide->Dib, false, PixelFormatR8G8B8); }),
            "Assertion failed (FastDIB, line 512)");
  EXPECT_EQ(AssertionMessage([] { FormatForBitCount(12); }), "Assertion failed (FastDIB, line 566)");

  // 16-bit DIB bitmaps are laid out as their "B5G6R5" format says.
  TRef<TDibBitmap> narrow = NewDibBitmap(2, 1, 16);
  EXPECT_EQ(narrow->PixelFormat, PixelFormatB5G6R5);
  // In 5-6-5, 0xF800 is full red and 0x07E0 is full green. The 24-bit target stores B, G, R, so
  // red lands in the third field.
  narrow->Rows16(0)[0] = 0xF800;
  narrow->Rows16(0)[1] = 0x07E0;
  TRef<TFastDIB> target = Target(2, 1, 0);
  narrow->Dib->Draw(target->DC, 0, 0, 2, 1, 0, 0);
  EXPECT_EQ(target->Rows24(0)[0], (TFColor{0, 0, 255}));
  EXPECT_EQ(target->Rows24(0)[1], (TFColor{0, 255, 0}));
  // A 5-5-5 DIB is shown in the matching format.
  TRef<TFastDIB> plain = New<TFastDIB>();
  plain->SetSize(2, 2, 16);
  // Plain SetSize at 16 bits is 5-5-5, so the bitmap takes the matching 5-5-5 format.
  EXPECT_EQ(plain->CreateBitmap(false)->PixelFormat, PixelFormatB5G5R5X1);
}

TEST(FastDIBTest, TheFactoryServesDibBitmapsOnly) {
  TRef<TSysBitmap> source = FilledBitmap(3, 2, PixelFormatR8G8B8, 77);
  // Converting to the TDibBitmap class must give a DIB-backed copy that holds the same bytes.
  TRef<TBitmap> copy = source->ConvertTo(PixelFormatR8G8B8, &TDibBitmap::Class);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->IsInstanceOf(&TDibBitmap::Class));
  EXPECT_EQ(static_cast<TDibBitmap*>(copy.get())->Rows24(1)[2], (TFColor{77, 77, 77}));
  // "A8" is not the format of 8-bit DIBs ("Y8"); 64 bits have none.
  EXPECT_EQ(BitmapFactory(2, 2, PixelFormatA8, &TDibBitmap::Class, nullptr, {}), nullptr);
  EXPECT_EQ(BitmapFactory(2, 2, PixelFormatA16R16G16B16, &TDibBitmap::Class, nullptr, {}), nullptr);
  // Y8 is the format for 8-bit DIBs, so the factory serves it.
  TRef<TBitmap> grey = BitmapFactory(2, 2, PixelFormatY8, &TDibBitmap::Class, nullptr, {});
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->PixelFormat, PixelFormatY8);
  // Other classes go to the factories before it.
  EXPECT_FALSE(BitmapFactory(2, 2, PixelFormatR8G8B8, &TSysBitmap::Class, nullptr, {})->IsInstanceOf(&TDibBitmap::Class));
}

TEST(FastDIBTest, HeadersAreTakenOver) {
  BITMAPINFO info{};
  // The RLE8 header says 5 by 3 pixels at 8 bits, and colour 7 is set so the test can check that
  // the colour table is copied.
  info.bmiHeader = BITMAPINFOHEADER{40, 5, 3, 1, 8, BI_RLE8, 0, 0, 0, 0, 0};
  info.bmiColors[7] = RGBQUAD{1, 2, 3, 0};
  TRef<TFastDIB> dib = New<TFastDIB>();
  dib->AssignHeader(info);
  // The header is taken over as uncompressed BI_RGB, with a buffer allocated for it. Five 8-bit
  // pixels round up to a stride of 8.
  EXPECT_EQ(dib->Info.bmiHeader.biCompression, BI_RGB);
  EXPECT_EQ(dib->Width(), 5);
  EXPECT_EQ(dib->Stride, 8);
  // RGBQUAD stores blue, green, red, so the red of entry {1, 2, 3, 0} is 3.
  EXPECT_EQ(dib->Colors()[7].rgbRed, 3);
  ASSERT_NE(dib->Bits, nullptr);

  // A BI_BITFIELDS header with masks 0xF800, 0x07E0 and 0x001F must keep its compression and give
  // 6 green bits. Four 16-bit pixels are 8 bytes, already a multiple of 4.
  info.bmiHeader = BITMAPINFOHEADER{40, 4, 2, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0};
  info.bmiColors[0] = EntryOfMask(0xF800);
  info.bmiColors[1] = EntryOfMask(0x07E0);
  info.bmiColors[2] = EntryOfMask(0x001F);
  dib->AssignHeader(info);
  EXPECT_EQ(dib->GreenBits, 6);
  EXPECT_EQ(dib->Info.bmiHeader.biCompression, BI_BITFIELDS);
  EXPECT_EQ(dib->Stride, 8);
}

}  // namespace
