/*
 * Parses and formats mask keys and checks the greyscale ellipse masks that TMaskGenerator builds
 * from them, including their hard and soft edges, size limits and the edge-colour function. Parse
 * presets a width of 7 and a height of 9, so a case shows which fields a key overwrites and which
 * it leaves alone. Grey reads the green channel of the mask's level-0 bitmap.
 */
#include "effects/kvMaskGenerator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/effects/EffectsTestUtils.h"

namespace {
TMaskParams Parse(const char16_t* key) {
  TMaskParams params;
  params.Width = 7;
  params.Height = 9;
  ParseMaskKey(key, params);
  return params;
}

uint8_t Grey(TImage* image, int32_t x, int32_t y) { return Level0(image)->Rows24(y)[x].G; }
}  // namespace

TEST(kvMaskGenerator, ParsesKeys) {
  struct Case {
    const char16_t* Key;
    int32_t Width, Height, Kind;
    float Softness, Radius;
  } cases[] = {
      {u"PresetedMask:100:50:1:0:0", 100, 50, 1, 0, 0},
      {u"PresetedMask:abc:50:1:12.5:3", 512, 50, 1, 12.5f, 3},
      {u"PresetedMask: 20: 30:2:x:7", 20, 30, 0, 0, 7},
      {u"PresetedMask:20", 20, 9, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TMaskParams p = Parse(c.Key);
    EXPECT_EQ(p.Width, c.Width);
    EXPECT_EQ(p.Height, c.Height);
    EXPECT_EQ(p.Kind, c.Kind);
    EXPECT_FLOAT_EQ(p.Softness, c.Softness);
    EXPECT_FLOAT_EQ(p.Radius, c.Radius);
  }
  // The aggregate lists kind, softness, radius, width and height, while the key writes width,
  // height, kind, softness and radius.
  TMaskParams p{1, 12.5f, 0.25f, 100, 50};
  EXPECT_EQ(FormatMaskKey(p), u"PresetedMask:100:50:1:12.5:0.25");
}

TEST(kvMaskGenerator, HardEllipse) {
  TRef<TMaskGenerator> generator = New<TMaskGenerator>();
  TRef<TImage> mask = generator->Generate(Parse(u"PresetedMask:100:50:1:0:0"));
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->Info.Name, u"PresetedMask:100:50:1:0:0");
  EXPECT_EQ(Grey(mask.get(), 50, 25), 255);
  EXPECT_EQ(Grey(mask.get(), 0, 0), 0);
  // Softness 0 leaves no grey at all.
  TSysBitmap* bitmap = Level0(mask.get());
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      uint8_t g = bitmap->Rows24(y)[x].G;
      ASSERT_TRUE(g == 0 || g == 255) << x << "," << y;
    }
}

TEST(kvMaskGenerator, FullRadiusIsADisc) {
  TRef<TMaskGenerator> generator = New<TMaskGenerator>();
  TRef<TImage> mask = generator->Generate(Parse(u"PresetedMask:100:100:0:0:100"));
  ASSERT_TRUE(mask);
  TSysBitmap* bitmap = Level0(mask.get());
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      // The expected centre is 50 on the low half and 49 on the high half, which makes the disc
      // symmetric. Points between distance 49 and 50 are left unchecked.
      float cx = x < 50 ? 50.0f : 49.0f, cy = y < 50 ? 50.0f : 49.0f;
      float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
      uint8_t g = bitmap->Rows24(y)[x].G;
      if (d < 49.0f) {
        ASSERT_EQ(g, 255) << x << "," << y;
      } else if (d > 50.0f) {
        ASSERT_EQ(g, 0) << x << "," << y;
      }
    }
}

TEST(kvMaskGenerator, ZeroRadiusIsPlainWhite) {
  TRef<TMaskGenerator> generator = New<TMaskGenerator>();
  // With radius 0 the mask is white everywhere, even with a softness of 50.
  TRef<TImage> mask = generator->Generate(Parse(u"PresetedMask:100:100:0:50:0"));
  TSysBitmap* bitmap = Level0(mask.get());
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(bitmap->Rows24(y)[x].G, 255);
}

TEST(kvMaskGenerator, SizesBelowOneGiveNothing) {
  TRef<TMaskGenerator> generator = New<TMaskGenerator>();
  // A width or height below 1 yields no image.
  for (const char16_t* key : {u"PresetedMask:0:50:1:0:0", u"PresetedMask:50:-3:0:0:0", u"PresetedMask:-1:-1:1:9:9"})
    EXPECT_FALSE(generator->Generate(Parse(key)));
}

TEST(kvMaskGenerator, EdgeColor) {
  EXPECT_EQ(MaskEdgeColor(1, 10, 2), 255);
  EXPECT_EQ(MaskEdgeColor(11, 10, 2), 0);
  EXPECT_EQ(MaskEdgeColor(9, 10, 2), 127);  // 255 - round(0.5 × 255), halves to even
  // With softness 0 there is no grey band: a distance equal to the radius is still white, and
  // anything beyond it is black.
  EXPECT_EQ(MaskEdgeColor(10, 10, 0), 255);
  EXPECT_EQ(MaskEdgeColor(10.01f, 10, 0), 0);
}
