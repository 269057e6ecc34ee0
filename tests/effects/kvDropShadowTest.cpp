/*
 * Tests the drop-shadow curves and the shadow producer. A curve maps inputs 0..255 to outputs
 * 0..255 through Table. LoadPreset fills the table by index, and ReadCurve rejects bad stream data
 * and resets the table to the identity. The producer tests check the output size, colour and alpha
 * for a small picture, that an oversized or infinite blur gives no shadow, and when a value table
 * is built.
 */
#include "effects/kvDropShadow.h"

#include <gtest/gtest.h>

#include "tests/effects/EffectsTestUtils.h"

namespace {
TCurvesData Preset(int32_t index) {
  TCurvesData curves;
  curves.LoadPreset(index);
  return curves;
}

// Each value is written as two big-endian bytes, so 256 becomes 0x01 then 0x00.
TRef<TStringStream> CurveStream(std::initializer_list<int32_t> values) {
  AnsiString data;
  for (int32_t v : values) {
    data.push_back(char((v >> 8) & 0xFF));
    data.push_back(char(v & 0xFF));
  }
  return New<TStringStream>(data);
}
}  // namespace

TEST(kvDropShadowCurves, PresetTablesAtTheirPoints) {
  struct Case {
    int32_t Preset;
    int32_t Input;
    int32_t Output;
  } cases[] = {
      {1, 0, 0},   {1, 128, 255}, {1, 255, 0},                   // "Cone"
      {3, 0, 63},  {3, 192, 255}, {3, 200, 255}, {3, 255, 255},  // "Cove - Deep"
      {2, 0, 255}, {2, 128, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Preset(c.Preset).Table[size_t(c.Input)], c.Output) << c.Preset << " " << c.Input;
  EXPECT_EQ(Preset(1).Name, "Cone");
  EXPECT_EQ(Preset(9).Name, "Tooth");
}

TEST(kvDropShadowCurves, LinearIsTheIdentity) {
  TCurvesData linear = Preset(0);
  for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(linear.Table[size_t(i)], i);
  EXPECT_EQ(linear.Name, "Linear");
}

TEST(kvDropShadowCurves, UnknownPresetClearsIndexAndNameKeepsCurve) {
  TCurvesData curves = Preset(1);
  // Index 10 is beyond the presets, so the index becomes −1 and the name is cleared, but the Cone
  // table stays.
  curves.LoadPreset(10);
  EXPECT_EQ(curves.PresetIndex, -1);
  EXPECT_TRUE(curves.Name.empty());
  EXPECT_EQ(curves.Table[128], 255);
}

TEST(kvDropShadowCurves, InvalidCurvesResetToIdentity) {
  struct Case {
    const char* Why;
    std::initializer_list<int32_t> Values;
  } cases[] = {
      {"count 1", {1, 0, 0}},
      {"count 256", {256, 0, 0, 255, 255}},
      {"last point outside", {2, 0, 0, 256, 255}},
      {"middle point outside", {3, 0, 0, 300, 400, 255, 255}},
      {"short data", {3, 0, 0}},
  };
  for (const Case& c : cases) {
    TCurvesData curves = Preset(1);
    TRef<TStringStream> stream = CurveStream(c.Values);
    EXPECT_FALSE(curves.ReadCurve(stream.get())) << c.Why;
    // A rejected read leaves the identity even though Cone was loaded before.
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(curves.Table[size_t(i)], i) << c.Why;
  }
}

TEST(kvDropShadow, TenPixelPictureAtSizeOne) {
  TRef<TShadowProducer> producer = New<TShadowProducer>(TGeneratorProgress{});
  TRef<TSysBitmap> bitmap = NewSysBitmap(10, 10, PixelFormatA8R8G8B8);
  FillSysBitmapRect(bitmap.get(), {0, 0, 10, 10}, 0xFFFFFFFF);
  TRef<TImage> picture = ImageFromBitmap(bitmap.get(), false, u"pic");
  // At size 1 the margin is 5 and the small blur is 11 × 11, so the 10-pixel picture grows to 10 +
  // 2 × 5 = 20 each way.
  producer->Size = 1;
  producer->Color = 0x80102030;
  TRef<TImage> shadow = producer->Make(picture.get());
  ASSERT_TRUE(shadow);
  EXPECT_EQ(producer->DropShadow->Margin(), 5);
  EXPECT_EQ(producer->DropShadow->Small->Width, 11);
  EXPECT_EQ(producer->DropShadow->Small->Height, 11);
  TSysBitmap* out = Level0(shadow.get());
  ASSERT_EQ(out->Width, 20);
  ASSERT_EQ(out->Height, 20);
  TFColorA centre = out->Rows32(10)[10];
  EXPECT_EQ(centre.R, 0x10);
  EXPECT_EQ(centre.G, 0x20);
  EXPECT_EQ(centre.B, 0x30);
  // The colour channels come from the low three bytes of Color, and the centre alpha is at most
  // the 0x80 given in the top byte.
  EXPECT_GT(centre.A, 0x40);
  EXPECT_LE(centre.A, 0x80);
  EXPECT_LT(out->Rows32(0)[0].A, centre.A);
}

TEST(kvDropShadow, BlurTooLargeGivesNoShadow) {
  TRef<TShadowProducer> producer = New<TShadowProducer>(TGeneratorProgress{});
  TRef<TSysBitmap> bitmap = NewSysBitmap(4, 4, PixelFormatA8R8G8B8);
  TRef<TImage> picture = ImageFromBitmap(bitmap.get(), false, u"pic");
  // Sizes this large, up to infinity, make Make return null rather than a shadow.
  for (double size : {1e9, 1e300, std::numeric_limits<double>::infinity()}) {
    producer->Size = size;
    EXPECT_FALSE(producer->Make(picture.get())) << size;
  }
}

TEST(kvDropShadow, LinearBuildsNoValueTableOtherPresetsDo) {
  TRef<TDropShadow> shadow = New<TDropShadow>(TGeneratorProgress{});
  // The linear curve needs no value table; Cone builds 4096 entries, running from 0 to the curve's
  // output at 255.
  EXPECT_TRUE(shadow->ValueTable().empty());
  shadow->Curves.LoadPreset(1);
  std::vector<uint8_t> values = shadow->ValueTable();
  ASSERT_EQ(values.size(), 4096u);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[4095], shadow->Curves.Table[255]);
}
