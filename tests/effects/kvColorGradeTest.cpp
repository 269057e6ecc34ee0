/*
 * Tests the colour-grade lookup tables and their device textures. The 32 × 1024 bitmap is indexed
 * as row 32 × i + j and column k. The texture tests use Render3DTest's Screen and Engine, and
 * cover the identity cube, copying a source table, refilling a strip through
 * ApplyColorFiltersHook, and dropping the texture when there is no device or the device is lost.
 * The plain tests cover the video YUV table, the identity table when colour management is off, and
 * the per-profile cache of video tables.
 */
#include "effects/kvColorGrade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "show/container/kvQivLoader2.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "text/kvTextImage.h"

namespace {
class kvColorGradeTexture : public Render3DTest {
 protected:
  void TearDown() override {
    // The hook is global, so it is cleared here to keep one test's filter out of the next test.
    ApplyColorFiltersHook = nullptr;
    Render3DTest::TearDown();
  }
};

// Tests pass true for a volume table read through VolumeTexels and false for a strip read through
// StripTexels; each cast relies on that pairing.
TSysBitmap* VolumeTexels(TBaseTexture* texture) { return static_cast<TRecVolumeTexture*>(texture)->Texels.get(); }
TSysBitmap* StripTexels(TBaseTexture* texture) { return static_cast<TRecTexture*>(texture)->Levels[0].get(); }

// A stand-in for the show model's chains: inverts the first rowCount rows
// and, like the per-channel filters, copies row 0 into the rest.
void InvertRows(TObjectFilter*, TSysBitmap* bitmap, int32_t width, int32_t rowCount) {
  // Each colour channel becomes 255 minus itself and alpha is kept, so grey 200 becomes grey 55.
  for (int32_t y = 0; y < rowCount; ++y)
    for (int32_t x = 0; x < width; ++x) {
      TFColorA& p = bitmap->Rows32(y)[x];
      p = TFColorA{uint8_t(255 - p.B), uint8_t(255 - p.G), uint8_t(255 - p.R), p.A};
    }
  if (rowCount == 1)
    for (int32_t y = 1; y < bitmap->Height; ++y) std::copy_n(bitmap->Rows32(0), width, bitmap->Rows32(y));
}

// A non-null chain pointer for SetColorFilter; InvertRows ignores its filter argument, so the
// pointer is never dereferenced.
TObjectFilter* SomeChain() { return reinterpret_cast<TObjectFilter*>(uintptr_t(16)); }

TEST_F(kvColorGradeTexture, IdentityCube) {
  MakeScreen();
  TRef<TCustomColorGradeTexture> table = New<TCustomColorGradeTexture>(Screen.get(), true);
  TBaseTexture* texture = table->GetDeviceTexture();
  ASSERT_NE(texture, nullptr);
  TSysBitmap* texels = VolumeTexels(texture);
  struct Case {
    int32_t Cell;
    uint8_t Value;
  } cases[] = {{31, 255}, {16, 132}, {0, 0}, {1, 8}};
  for (const Case& c : cases) {
    // Reads the cell whose three indices all equal Cell; an identity table fills it with a grey of
    // the expected level.
    TFColorA cell = texels->Rows32(32 * c.Cell + c.Cell)[c.Cell];
    EXPECT_EQ(cell, (TFColorA{c.Value, c.Value, c.Value, 255})) << c.Cell;
  }
}

TEST_F(kvColorGradeTexture, SourceTableWithoutFiltersIsReproduced) {
  MakeScreen();
  TRef<TSysBitmap> source = NewSysBitmap(32, 1024, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 1024; ++y)
    for (int32_t x = 0; x < 32; ++x)
      source->Rows32(y)[x] = TFColorA{uint8_t(y * 7), uint8_t(x * 3), uint8_t(x + y), 255};
  TRef<TCustomColorGradeTexture> table = New<TCustomColorGradeTexture>(Screen.get(), true);
  table->SetSourceLut(source.get(), false);
  TSysBitmap* texels = VolumeTexels(table->GetDeviceTexture());
  for (int32_t y = 0; y < 1024; ++y)
    for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(texels->Rows32(y)[x], source->Rows32(y)[x]) << x << "," << y;
}

TEST_F(kvColorGradeTexture, FilterChainOnTheStripIsRefilled) {
  MakeScreen();
  ApplyColorFiltersHook = &InvertRows;
  TRef<TCustomColorGradeTexture> table = New<TCustomColorGradeTexture>(Screen.get(), false);
  TSysBitmap* plain = StripTexels(table->GetDeviceTexture());
  // Before any filter is set, the strip holds the identity grey at column 200.
  EXPECT_EQ(plain->Rows32(15)[200], (TFColorA{200, 200, 200, 255}));
  table->SetColorFilter(SomeChain());
  ASSERT_TRUE(table->DeviceTexture);
  TSysBitmap* inverted = StripTexels(table->DeviceTexture.get());
  // After SetColorFilter the device texture is refilled through the hook, and every checked row
  // carries the inversion 255 − 200 = 55.
  for (int32_t y : {0, 7, 15}) EXPECT_EQ(inverted->Rows32(y)[200], (TFColorA{55, 55, 55, 255})) << y;
  EXPECT_EQ(inverted->Rows32(3)[0], (TFColorA{255, 255, 255, 255}));
}

TEST_F(kvColorGradeTexture, NoDeviceNoTextureAndLostDeviceDropsIt) {
  TRef<T3DScreen> screen = New<T3DScreen>();
  // Without a device GetDeviceTexture yields null; the table is released before the screen it was
  // made with.
  TRef<TCustomColorGradeTexture> early = New<TCustomColorGradeTexture>(screen.get(), true);
  EXPECT_EQ(early->GetDeviceTexture(), nullptr);
  early.reset();
  screen.reset();
  MakeScreen();
  TRef<TCustomColorGradeTexture> table = New<TCustomColorGradeTexture>(Screen.get(), true);
  ASSERT_NE(table->GetDeviceTexture(), nullptr);
  // Losing the device must release the table's texture.
  Engine->LoseDevice();
  EXPECT_FALSE(table->DeviceTexture);
}

TEST(kvColorGrade, VideoYuvCell) {
  TRef<TSysBitmap> cube = NewSysBitmap(32, 1024, PixelFormatA8R8G8B8);
  FillVideoYuvLut(cube.get());
  // Y index 2 (16), U and V index 16 (132): Y' 0, U = V = 4.
  EXPECT_EQ(cube->Rows32(32 * 2 + 16)[16], (TFColorA{8, 0, 6, 255}));
  // Full white and black levels.
  EXPECT_EQ(cube->Rows32(32 * 31 + 16)[16].G, 255);
}

TEST(kvColorGrade, IdentityWithoutColourManagement) {
  // ColorManagementOff is a global, so it is saved here and restored at the end.
  bool saved = ColorManagementOff;
  ColorManagementOff = true;
  TRef<TSysBitmap> expected = NewSysBitmap(32, 1024, PixelFormatA8R8G8B8);
  FillIdentityLut32(expected.get());
  // With colour management off, a null profile and both named profiles all yield the identity
  // table byte for byte.
  for (TColorProfile* profile : {(TColorProfile*)nullptr, SRGBProfile, AdobeRGBProfile}) {
    TRef<TSysBitmap> table = GetVideoColorLut(true, profile);
    for (int32_t y = 0; y < 1024; ++y) ASSERT_EQ(std::memcmp(table->Row(y), expected->Row(y), 32 * 4), 0) << y;
  }
  ColorManagementOff = saved;
}

TEST(kvColorGrade, TablesHandedOutSurviveAnotherProfile) {
  bool saved = ColorManagementOff;
  ColorManagementOff = false;
  TRef<TSysBitmap> first = GetVideoColorLut(false, SRGBProfile);
  EXPECT_EQ(GetVideoColorLut(false, SRGBProfile).get(), first.get()) << "same profile, same table";
  TFColorA cell = first->Rows32(80)[16];
  // Building another profile's table on a second thread must not change a table already handed
  // out, and that profile gets a different table object.
  std::thread other([] { GetVideoColorLut(false, AdobeRGBProfile); });
  other.join();
  EXPECT_EQ(first->Rows32(80)[16], cell);
  EXPECT_NE(GetVideoColorLut(false, AdobeRGBProfile).get(), first.get());
  ColorManagementOff = saved;
}

}  // namespace
