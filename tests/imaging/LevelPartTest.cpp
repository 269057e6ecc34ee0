// Parts of a picture's level read from its file (DecodeLevelPart): the
// rectangle clipped to the level, the same pixels as the level GetMipLevel
// makes, and null wherever the store cannot read a part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/SysImage.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/kvImage.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/StandInLevelStore.h"

namespace {

TEST(LevelPartTest, TheStandInReadsPartsClippedToTheLevelOnlyWhenAskedTo) {
  struct TCase {
    const char* Name;
    int32_t Level;
    TRect Part;
    TRect Read;  // empty: null
  } cases[] = {
      {"inside", 0, {10, 20, 30, 25}, {10, 20, 30, 25}},
      {"past the corner", 0, {90, 40, 120, 90}, {90, 40, 100, 60}},
      {"level 1, clipped", 1, {-5, -5, 100, 100}, {0, 0, 50, 30}},
      {"outside", 0, {100, 0, 110, 10}, {}},
      {"empty", 0, {5, 5, 5, 9}, {}},
      {"no such level", -1, {0, 0, 5, 5}, {}},
  };
  for (bool parts : {true, false}) {
    std::vector<TRect> asked;
    auto waitPart = [&asked](TPoint, const TRect& part) { asked.push_back(part); };
    TRef<TStandInLevelStore> store =
        parts ? New<TStandInLevelStore>(TPoint{100, 60}, [](TPoint) {}, waitPart)
              : New<TStandInLevelStore>(TPoint{100, 60}, [](TPoint) {});
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (parts ? "" : ", no parts"));
      asked.clear();
      TRef<TBitmap> read = store->DecodeLevelPart(c.Level, c.Part);
      if (!parts || c.Read.IsEmpty()) {
        EXPECT_FALSE(read);
        EXPECT_EQ(store->LevelPartCost(c.Level, c.Part), 0);
        EXPECT_TRUE(asked.empty());
        continue;
      }
      ASSERT_TRUE(read);
      EXPECT_EQ((TPoint{read->Width, read->Height}), (TPoint{c.Read.Width(), c.Read.Height()}));
      EXPECT_EQ(store->LevelPartCost(c.Level, c.Part), int64_t(c.Read.Width()) * c.Read.Height() * 4);
      EXPECT_EQ(asked, std::vector<TRect>{c.Read});
    }
  }
}

// A level held is cut by the caller; a store with a decode hook (a turned
// picture) reads no parts, its file's rectangle not the level's.
TEST(LevelPartTest, NoPartWhereTheLevelIsHeldOrTurned) {
  auto waitPart = [](TPoint, const TRect&) {};
  TRef<TStandInLevelStore> store = New<TStandInLevelStore>(TPoint{100, 60}, [](TPoint) {}, waitPart);
  ASSERT_TRUE(store->DecodeLevelPart(1, TRect{0, 0, 8, 8}));
  store->GetMipLevel(1, nullptr, nullptr);
  EXPECT_FALSE(store->DecodeLevelPart(1, TRect{0, 0, 8, 8}));
  EXPECT_TRUE(store->DecodeLevelPart(0, TRect{0, 0, 8, 8}));
  store->DecodeHook = &RotateLevel180;
  EXPECT_FALSE(store->DecodeLevelPart(0, TRect{0, 0, 8, 8}));
}

TRef<TLevelDecodingStore> LoadLevelStore(const TBytes& file, const UnicodeString& name) {
  TRef<TMemoryStream> stream = MemoryStreamOf(file);
  TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), name, false, DefaultLoadParams);
  auto* levels = dynamic_cast<TLevelDecodingStore*>(store.get());
  return levels ? TRef<TLevelDecodingStore>::Share(levels) : nullptr;
}

// The parts asked of a level of size: corners, edges, a pixel, odd sizes,
// the whole, rectangles past the level (clipped), and nothing to read.
struct TPartCase {
  std::string Name;
  TRect Part;
};
std::vector<TPartCase> PartCases(TPoint size) {
  const int32_t w = size.X, h = size.Y;
  return {
      {"whole", {0, 0, w, h}},
      {"top left corner", {0, 0, 7, 5}},
      {"bottom right corner", {w - 9, h - 6, w, h}},
      {"top edge", {w / 3, 0, w / 3 + 17, 3}},
      {"left edge", {0, h / 2, 1, h / 2 + 11}},
      {"bottom edge", {w / 4 + 1, h - 2, w / 2 + 3, h}},
      {"one pixel", {w / 2, h / 2, w / 2 + 1, h / 2 + 1}},
      {"odd inside", {13, 9, 44, 32}},
      {"odd offsets", {w / 3 + 5, h / 3 + 3, 2 * w / 3 + 2, 2 * h / 3 + 7}},
      {"past the right and top", {w - 5, -7, w + 20, 12}},
      {"around the level", {-3, -3, w + 3, h + 3}},
      {"empty", {5, 5, 5, 10}},
      {"outside", {w, 0, w + 5, 5}},
  };
}

// Every case's part of each level read from the file against the same
// rectangle of the level a store of its own makes whole, holding no other
// level (one that halves a larger level held reads no part): the same
// format and, within tolerance per byte, the same pixels.
void ExpectPartsOfLevels(const TBytes& file, const UnicodeString& name, int32_t levels, int32_t tolerance = 0) {
  TRef<TLevelDecodingStore> parts = LoadLevelStore(file, name);
  ASSERT_TRUE(parts);
  for (int32_t level = 0; level < levels; ++level) {
    TRef<TLevelDecodingStore> whole = LoadLevelStore(file, name);
    ASSERT_TRUE(whole);
    // A progressive JPEG's eighth is its DC scans' only until its
    // coefficients are read, which the parts' store did with its first
    // part: the whole store reads a part too.
    whole->DecodeLevelPart(0, TRect{0, 0, 1, 1});
    auto* full = static_cast<TSysBitmap*>(whole->GetMipLevel(level, nullptr, nullptr));
    ASSERT_TRUE(full);
    for (const TPartCase& c : PartCases(TPoint{full->Width, full->Height})) {
      SCOPED_TRACE(c.Name + ", level " + std::to_string(level));
      const TRect clipped{std::max(c.Part.Left, 0), std::max(c.Part.Top, 0), std::min(c.Part.Right, full->Width),
                          std::min(c.Part.Bottom, full->Height)};
      TRef<TBitmap> read = parts->DecodeLevelPart(level, c.Part);
      if (clipped.IsEmpty()) {
        EXPECT_FALSE(read);
        EXPECT_EQ(parts->LevelPartCost(level, c.Part), 0);
        continue;
      }
      ASSERT_TRUE(read);
      EXPECT_GE(parts->LevelPartCost(level, c.Part),
                int64_t(clipped.Width()) * clipped.Height() * read->PixelFormat->BytesPerPixel);
      ASSERT_EQ(read->PixelFormat, full->PixelFormat);
      ASSERT_EQ((TPoint{read->Width, read->Height}), (TPoint{clipped.Width(), clipped.Height()}));
      auto* got = static_cast<TSysBitmap*>(read.get());
      const int32_t bytes = full->PixelFormat->BytesPerPixel;
      for (int32_t y = 0; y < clipped.Height(); ++y) {
        const uint8_t* a = got->Row(y);
        const uint8_t* b = full->Row(clipped.Top + y) + size_t(clipped.Left) * size_t(bytes);
        for (int32_t i = 0; i < clipped.Width() * bytes; ++i)
          ASSERT_LE(std::abs(int(a[i]) - int(b[i])), tolerance)
              << "at " << clipped.Left + i / bytes << "," << clipped.Top + y << " byte " << i % bytes;
      }
    }
  }
}

// Fine detail everywhere, where a decoder's edges (chroma upsampling, block
// smoothing, a crop's first column) would show.
uint8_t Detail(int x, int y, int c) { return uint8_t((x * 37 + y * 11 + c * 50) ^ (x * y)); }

TEST(LevelPartTest, JpegPartsAreTheLevelsPixels) {
  struct TCase {
    const char* Name;
    TJpegSpec Spec;
  } cases[] = {
      {"baseline 4:2:0", {.Width = 203, .Height = 157}},
      {"baseline 4:4:4", {.Width = 203, .Height = 157, .LumaH = 1, .LumaV = 1}},
      {"baseline 4:2:2", {.Width = 203, .Height = 157, .LumaH = 2, .LumaV = 1}},
      {"baseline grey", {.Width = 203, .Height = 157, .Components = 1}},
      {"baseline CMYK", {.Width = 203, .Height = 157, .Components = 4}},
      {"restart markers", {.Width = 203, .Height = 157, .RestartInterval = 3}},
      {"progressive 4:2:0", {.Width = 203, .Height = 157, .Progressive = true}},
      {"progressive 4:4:4", {.Width = 203, .Height = 157, .Progressive = true, .LumaH = 1, .LumaV = 1}},
      {"progressive grey", {.Width = 203, .Height = 157, .Components = 1, .Progressive = true}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Spec.Sample = &Detail;
    ExpectPartsOfLevels(EncodeJpeg(c.Spec), u"part.jpg", 6);
  }
}

TEST(LevelPartTest, PngPartsAreTheLevelsPixels) {
  auto rgb = [](int x, int y) { return uint32_t(Detail(x, y, 0) << 16 | Detail(x, y, 1) << 8 | Detail(x, y, 2)); };
  std::vector<png_color> palette(256);
  std::vector<uint8_t> alphas(256);
  for (int i = 0; i < 256; ++i) {
    palette[size_t(i)] = png_color{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)};
    alphas[size_t(i)] = uint8_t(i % 5 == 0 ? 0 : 255 - i / 2);
  }
  struct TCase {
    const char* Name;
    TPngSpec Spec;
  } cases[] = {
      {"RGB", {.Width = 201, .Height = 143, .Pixel = rgb}},
      {"RGB 16 bits", {.Width = 201, .Height = 143, .BitDepth = 16, .Pixel = rgb}},
      {"RGBA", {.Width = 201, .Height = 143, .ColorType = PNG_COLOR_TYPE_RGBA,
                .Pixel = [&](int x, int y) { return rgb(x, y) | uint32_t(Detail(y, x, 3)) << 24; }}},
      {"grey", {.Width = 201, .Height = 143, .ColorType = PNG_COLOR_TYPE_GRAY,
                .Pixel = [](int x, int y) { return uint32_t(Detail(x, y, 0)); }}},
      {"grey 2 bits", {.Width = 201, .Height = 143, .ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 2,
                       .Pixel = [](int x, int y) { return uint32_t(Detail(x, y, 0) & 3); }}},
      {"grey and alpha", {.Width = 201, .Height = 143, .ColorType = PNG_COLOR_TYPE_GRAY_ALPHA,
                          .Pixel = [](int x, int y) { return uint32_t(Detail(x, y, 0) | Detail(y, x, 1) << 8); }}},
      {"palette", {.Width = 201, .Height = 143, .ColorType = PNG_COLOR_TYPE_PALETTE,
                   .Pixel = [](int x, int y) { return uint32_t(Detail(x, y, 0)); }, .Palette = palette,
                   .PaletteAlpha = alphas}},
      {"gamma", {.Width = 201, .Height = 143, .Pixel = rgb, .Gamma = 0.7}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectPartsOfLevels(EncodePng(c.Spec), u"part.png", 6);
  }
}

// Rows below a part are never read: a file cut off well below the part
// gives the same part as the whole file (a PNG's whole level then fails to
// decode), and a part past the cut is read only as far as the file goes.
TEST(LevelPartTest, RowsBelowThePartAreNotRead) {
  const TBytes jpeg = EncodeJpeg({.Width = 160, .Height = 400, .Sample = &Detail});
  const TBytes png = EncodePng({.Width = 160, .Height = 400, .Pixel = [](int x, int y) {
    return uint32_t(Detail(x, y, 0) << 16 | Detail(x, y, 1) << 8 | Detail(x, y, 2));
  }});
  for (const auto& [file, name] : {std::pair{jpeg, u"cut.jpg"}, std::pair{png, u"cut.png"}}) {
    SCOPED_TRACE(UnicodeToStdUtf8(name));
    const TBytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() * 6 / 10));
    TRef<TLevelDecodingStore> whole = LoadLevelStore(file, name);
    TRef<TLevelDecodingStore> partial = LoadLevelStore(cut, name);
    ASSERT_TRUE(whole && partial);
    for (const TRect& part : {TRect{10, 5, 150, 60}, TRect{0, 100, 33, 101}}) {
      TRef<TBitmap> expected = whole->DecodeLevelPart(0, part);
      TRef<TBitmap> got = partial->DecodeLevelPart(0, part);
      ASSERT_TRUE(expected && got);
      for (int32_t y = 0; y < part.Height(); ++y)
        ASSERT_EQ(std::memcmp(static_cast<TSysBitmap*>(got.get())->Row(y),
                              static_cast<TSysBitmap*>(expected.get())->Row(y), size_t(part.Width()) * 3),
                  0)
            << "row " << y;
    }
    if (name[4] == u'p') {
      EXPECT_FALSE(partial->DecodeLevelPart(0, TRect{0, 380, 10, 400}));
      EXPECT_FALSE(partial->DecodeUnkeptLevel(0));
    }
  }
}

// An interlaced picture is read whole: the caller cuts its parts.
TEST(LevelPartTest, InterlacedPngReadsNoParts) {
  TRef<TLevelDecodingStore> store = LoadLevelStore(EncodePng({.Width = 64, .Height = 48, .Interlace = true}), u"i.png");
  ASSERT_TRUE(store);
  for (int32_t level : {0, 1, 3}) {
    EXPECT_FALSE(store->DecodeLevelPart(level, TRect{0, 0, 8, 8}));
    EXPECT_EQ(store->LevelPartCost(level, TRect{0, 0, 8, 8}), 0);
  }
}

}  // namespace
