#include "imaging/LevelAverager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

}  // namespace
