#include "imaging/LevelAverager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/kvImage.h"
#include "tests/imaging/BmpTestFiles.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"

namespace {

// Lines two pixels wide, black and white in turn, read as a smaller level
// straight from the file: the level is the one halving the whole picture in
// memory makes, so the lines fade (to half their contrast one level down,
// to flat grey two levels down) across rows as across columns, whatever
// their phase against the halving's pixel pairs. A plain block mean keeps
// lines that fall on its blocks at full contrast, drawn as beat stripes.
TEST(LevelAveragerTest, LinePairsReadAsASmallerLevelFadeInBothDirections) {
  constexpr int32_t w = 64, h = 48;
  for (bool across : {true, false})
    for (int32_t phase : {0, 1})
      for (const char16_t* name : {u"lines.png", u"lines.bmp"})
        for (int32_t level : {1, 2}) {
          const std::string what = std::string(across ? "rows" : "columns") + " phase " + std::to_string(phase) +
                                   " " + UnicodeToStdUtf8(name) + " level " + std::to_string(level);
          auto grey = [&](int32_t x, int32_t y) { return uint8_t(((across ? y : x) + phase) / 2 % 2 ? 255 : 0); };
          TRef<TSysBitmap> picture = NewSysBitmap(w, h, PixelFormatR8G8B8);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) std::fill_n(picture->Row(y) + 3 * x, 3, grey(x, y));
          const TBytes file =
              name[6] == u'p'
                  ? EncodePng({.Width = w, .Height = h, .ColorType = PNG_COLOR_TYPE_GRAY,
                               .Pixel = [&](int x, int y) { return uint32_t(grey(x, y)); }})
                  // Stored bottom row first.
                  : BmpFile({w, h, 24, 0, {}, {}, PackRows(w, h, 24, [&](int32_t x, int32_t r) {
                               return grey(x, h - 1 - r) * 0x010101u;
                             })});
          TRef<TMemoryStream> stream = MemoryStreamOf(file);
          TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), name, false, DefaultLoadParams);
          ASSERT_TRUE(store) << what;
          auto* read = static_cast<TSysBitmap*>(store->GetMipLevel(level, nullptr, nullptr));
          ASSERT_TRUE(read) << what;
          ExpectSameLevel(read, HalvedInMemory(picture.get(), level, false).get(), what);
          // Away from the edges, where the halving repeats the edge pixel.
          TRef<TSysBitmap> seen = NewSysBitmap(read->Width, read->Height, PixelFormatA8R8G8B8);
          seen->CopyFrom(read);
          uint8_t low = 255, high = 0;
          for (int32_t y = 1; y + 1 < seen->Height; ++y)
            for (int32_t x = 1; x + 1 < seen->Width; ++x) {
              low = std::min(low, PixelAt(seen.get(), x, y).G);
              high = std::max(high, PixelAt(seen.get(), x, y).G);
            }
          EXPECT_LE(high - low, level == 1 ? 128 : 1) << what;
          EXPECT_NEAR((high + low) / 2, 127, 1) << what;
        }
}

// A part of a level made from the rows the averager asks for (its part's
// columns only) has the pixels of the same rectangle of the whole level,
// at every edge, for rows coming either way, with alpha, opaque and grey.
TEST(LevelAveragerTest, APartHasTheWholeLevelsPixels) {
  constexpr int32_t w = 67, h = 45;
  auto pixel = [](int32_t x, int32_t y) {
    return TFColorA{uint8_t((x * 37 + y * 11) ^ (x * y)), uint8_t(x * 5 + y * 9), uint8_t((x ^ y) * 13),
                    uint8_t(x * y % 7 == 0 ? 0 : 255 - x - y)};
  };
  // kind 0: alpha, 1: opaque B, G, R, 2: grey.
  auto average = [&](int32_t level, int32_t kind, TRowOrder order, std::optional<TRect> part) {
    std::optional<TLevelAverager> averager;
    if (kind == 0) averager.emplace(w, h, level, true, order, part);
    if (kind == 1) averager.emplace(w, h, level, TOpaqueRows::Bgr, order, part);
    if (kind == 2) averager.emplace(w, h, level, TOpaqueRows::Grey, order, part);
    const TRect source = averager->SourcePart();
    std::vector<TFColorA> row(size_t(source.Width()));
    std::vector<uint8_t> bytes(size_t(source.Width()) * 3);
    for (int32_t i = 0; i < h; ++i) {
      const int32_t y = order == TRowOrder::TopDown ? i : h - 1 - i;
      for (int32_t x = 0; x < source.Width(); ++x) {
        const TFColorA c = pixel(source.Left + x, y);
        row[size_t(x)] = c;
        if (kind == 2)
          bytes[size_t(x)] = c.G;
        else
          bytes[size_t(3 * x)] = c.B, bytes[size_t(3 * x + 1)] = c.G, bytes[size_t(3 * x + 2)] = c.R;
      }
      if (kind == 0)
        averager->AddRow(y, row.data());
      else
        averager->AddOpaqueRow(y, bytes.data());
    }
    return averager->Finish();
  };
  for (int32_t kind : {0, 1, 2})
    for (TRowOrder order : {TRowOrder::TopDown, TRowOrder::BottomUp})
      for (int32_t level : {0, 1, 2, 3, 5}) {
        TRef<TSysBitmap> whole = average(level, kind, order, std::nullopt);
        const int32_t lw = whole->Width, lh = whole->Height;
        for (const TRect& part : {TRect{0, 0, lw, lh}, TRect{0, 0, 1, 1}, TRect{lw - 1, lh - 1, lw, lh},
                                  TRect{lw / 2, 0, lw / 2 + 3, lh}, TRect{1, lh / 3, lw, lh / 3 + 2},
                                  TRect{lw / 3, lh / 3, 2 * lw / 3 + 1, 2 * lh / 3 + 1}, TRect{-4, -4, 2, lh + 9}}) {
          const std::string what = "kind " + std::to_string(kind) + (order == TRowOrder::TopDown ? " down" : " up") +
                                   " level " + std::to_string(level) + " part " + std::to_string(part.Left) + "," +
                                   std::to_string(part.Top) + "-" + std::to_string(part.Right) + "," +
                                   std::to_string(part.Bottom);
          TRef<TSysBitmap> got = average(level, kind, order, part);
          const TRect clipped{std::max(part.Left, 0), std::max(part.Top, 0), std::min(part.Right, lw),
                              std::min(part.Bottom, lh)};
          ASSERT_EQ(got->Width, clipped.Width()) << what;
          ASSERT_EQ(got->Height, clipped.Height()) << what;
          const size_t bytes = size_t(whole->PixelFormat->BytesPerPixel);
          for (int32_t y = 0; y < got->Height; ++y)
            ASSERT_EQ(std::memcmp(got->Row(y), whole->Row(clipped.Top + y) + size_t(clipped.Left) * bytes,
                                  size_t(got->Width) * bytes),
                      0)
                << what << " row " << y;
        }
      }
}

}  // namespace
