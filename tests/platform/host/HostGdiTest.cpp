/*
 * Tests the host GDI layer reached through GdiAPI(): screen and memory device contexts, DIB
 * sections, the rules for selecting and deleting objects, single-pixel reads and writes at each
 * bit depth, and block transfers. Header builds the bitmap header a test needs. TSection creates a
 * DIB section, selects it into a new memory context, and on destruction restores the earlier
 * object before freeing both.
 */
#include "platform/host/HostGdi.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fills a 40-byte header with one plane and no image size; a positive height makes the picture
// bottom-up.
BITMAPINFO Header(int32_t width, int32_t height, uint16_t bits, uint32_t compression = BI_RGB) {
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{40, width, height, 1, bits, compression, 0, 0, 0, 0, 0};
  return info;
}

// A memory device context holding a new DIB section.
struct TSection {
  explicit TSection(const BITMAPINFO& info) {
    Bitmap = GdiAPI().CreateDIBSection(0, &info, DIB_RGB_COLORS, &Bits);
    DC = GdiAPI().CreateCompatibleDC(0);
    Old = GdiAPI().SelectObject(DC, Bitmap);
  }
  // The earlier object goes back in first because a bitmap still selected into a context cannot be
  // deleted.
  ~TSection() {
    GdiAPI().SelectObject(DC, Old);
    GdiAPI().DeleteDC(DC);
    GdiAPI().DeleteObject(Bitmap);
  }
  uint8_t* Bytes() const { return static_cast<uint8_t*>(Bits); }
  HBITMAP Bitmap = 0;
  HDC DC = 0;
  HGDIOBJ Old = 0;
  void* Bits = nullptr;
};

TEST(HostGdiTest, ScreenAndSelection) {
  TGdiAPI& gdi = GdiAPI();
  HDC screen = gdi.GetDC(0);
  EXPECT_EQ(gdi.GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(gdi.ReleaseDC(0, screen), 1);

  BITMAPINFO info = Header(3, 2, 24);
  void* bits = nullptr;
  HBITMAP bitmap = gdi.CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
  ASSERT_NE(bitmap, 0);
  ASSERT_NE(bits, nullptr);
  HDC dc = gdi.CreateCompatibleDC(0);
  EXPECT_EQ(gdi.GetDeviceCaps(dc, BITSPIXEL), 1);  // the monochrome bitmap of a new context
  HGDIOBJ stock = gdi.SelectObject(dc, bitmap);
  EXPECT_NE(stock, 0);
  EXPECT_EQ(gdi.GetDeviceCaps(dc, BITSPIXEL), 24);
  EXPECT_FALSE(gdi.DeleteObject(bitmap));  // still selected
  // Putting the stock object back returns the bitmap and releases it, so it can then be deleted
  // once; deleting it again, or deleting the context twice, fails.
  EXPECT_EQ(gdi.SelectObject(dc, stock), bitmap);
  EXPECT_TRUE(gdi.DeleteObject(bitmap));
  EXPECT_FALSE(gdi.DeleteObject(bitmap));
  EXPECT_TRUE(gdi.DeleteDC(dc));
  EXPECT_FALSE(gdi.DeleteDC(dc));

  // Seven bits per pixel is not a layout DIB sections accept, so creation fails and the bits
  // pointer comes back null.
  BITMAPINFO bad = Header(3, 2, 7);
  EXPECT_EQ(gdi.CreateDIBSection(0, &bad, DIB_RGB_COLORS, &bits), 0);
  EXPECT_EQ(bits, nullptr);
}

TEST(HostGdiTest, PixelsAreReadAndWrittenInEveryLayout) {
  TGdiAPI& gdi = GdiAPI();
  struct Case {
    uint16_t Bits;
    uint32_t Compression;
    uint32_t Masks[3];
    COLORREF Written, Read;
  } cases[] = {
      {32, BI_RGB, {}, 0x123456, 0x123456},
      {24, BI_RGB, {}, 0x123456, 0x123456},
      {16, BI_RGB, {}, 0x006400, 0x006300},                            // 5 bits of green
      {16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0x006400, 0x006500},  // 6 bits
      {8, BI_RGB, {}, 0x0000F0, 0x0000FF},                              // nearest palette colour
  };
  // Each case writes one colour and expects the nearest colour the layout can hold, both from
  // SetPixel and from GetPixel; x = 2 lies outside the 2-pixel width, so GetPixel returns
  // CLR_INVALID.
  for (const Case& c : cases) {
    BITMAPINFO info = Header(2, 2, c.Bits, c.Compression);
    for (int32_t i = 0; i < 3; ++i) info.bmiColors[i] = EntryOfMask(c.Masks[i]);
    // RGBQUAD stores blue, green, red, so this palette holds black and pure red, and 0x0000F0
    // snaps to 0x0000FF.
    if (c.Bits == 8) {
      info.bmiColors[0] = RGBQUAD{0, 0, 0, 0};
      info.bmiColors[1] = RGBQUAD{0, 0, 255, 0};
      info.bmiHeader.biClrUsed = 2;
    }
    TSection section(info);
    EXPECT_EQ(gdi.SetPixel(section.DC, 1, 0, c.Written), c.Read) << c.Bits;
    EXPECT_EQ(gdi.GetPixel(section.DC, 1, 0), c.Read) << c.Bits;
    EXPECT_EQ(gdi.GetPixel(section.DC, 2, 0), CLR_INVALID);
  }
}

TEST(HostGdiTest, TransfersConvertAndClip) {
  TGdiAPI& gdi = GdiAPI();
  TSection source(Header(3, 2, 32));
  TSection dest(Header(3, 2, 24));
  // Memory row 1 of a bottom-up picture is its top line.
  uint32_t top[3] = {0xFF102030, 0xFF405060, 0xFF708090};
  // Skipping 12 bytes passes the bottom row of three 32-bit pixels.
  std::memcpy(source.Bytes() + 12, top, sizeof top);
  // The 3-wide copy to x = 1 is clipped to two pixels, and x = 0 stays black. Memory bytes 30 20
  // 10 read back as COLORREF 0x302010.
  EXPECT_TRUE(gdi.BitBlt(dest.DC, 1, 0, 3, 1, source.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(gdi.GetPixel(dest.DC, 0, 0), 0u);
  EXPECT_EQ(gdi.GetPixel(dest.DC, 1, 0), 0x302010u);
  EXPECT_EQ(gdi.GetPixel(dest.DC, 2, 0), 0x605040u);
  EXPECT_FALSE(gdi.BitBlt(dest.DC, 0, 0, 1, 1, source.DC, 0, 0, 0x00EE0086));

  // StretchDIBits counts a bottom-up source's rows from its lower edge.
  uint8_t pixels[8] = {1, 2, 3, 0, 4, 5, 6, 0};  // 1 × 2, 24 bits: bottom line first
  BITMAPINFO info = Header(1, 2, 24);
  // The return value is the number of lines copied. Source row 0 is the lower edge, so bytes 1, 2,
  // 3 (blue, green, red) give 0x010203. Each row is padded to 4 bytes.
  EXPECT_EQ(gdi.StretchDIBits(dest.DC, 0, 1, 1, 1, 0, 0, 1, 1, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(gdi.GetPixel(dest.DC, 0, 1), 0x010203u);  // the bottom line
  // Stretching the 1×1 source to 2×2 reports no lines copied.
  EXPECT_EQ(gdi.StretchDIBits(dest.DC, 0, 0, 2, 2, 0, 0, 1, 1, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST(HostGdiTest, CompatibleBitmapsFollowTheDevice) {
  TGdiAPI& gdi = GdiAPI();
  HDC screen = gdi.GetDC(0);
  // A bitmap compatible with the screen takes the screen's 32 bits per pixel.
  HBITMAP bitmap = gdi.CreateCompatibleBitmap(screen, 4, 4);
  HDC dc = gdi.CreateCompatibleDC(screen);
  HGDIOBJ stock = gdi.SelectObject(dc, bitmap);
  EXPECT_EQ(gdi.GetDeviceCaps(dc, BITSPIXEL), 32);
  gdi.SelectObject(dc, stock);
  // A bitmap compatible with a new memory context is monochrome.
  HBITMAP mono = gdi.CreateCompatibleBitmap(dc, 4, 4);
  gdi.SelectObject(dc, mono);
  EXPECT_EQ(gdi.GetDeviceCaps(dc, BITSPIXEL), 1);
  // On a monochrome bitmap mid grey 0x808080 becomes white, and SetPixel returns white.
  EXPECT_EQ(gdi.SetPixel(dc, 0, 0, 0x808080), 0xFFFFFFu);
  gdi.SelectObject(dc, stock);
  EXPECT_TRUE(gdi.DeleteObject(mono));
  EXPECT_TRUE(gdi.DeleteObject(bitmap));
  EXPECT_TRUE(gdi.DeleteDC(dc));
  gdi.ReleaseDC(0, screen);
}

}  // namespace
