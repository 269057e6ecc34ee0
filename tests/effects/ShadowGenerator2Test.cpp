/*
 * Tests the shadow generator. Pure helpers are checked directly: size halving, key parsing and
 * writing, alpha gradients and box normalisation. Shadow pictures are built through a file
 * accessor whose callback answers names starting "Shadow: " by parsing them back into parameters
 * and calling BuildShadowBitmap; the fixture counts these builds so tests can check when a picture
 * is shared. A second fixture wraps a lambda in a draw item, renders it in a 640 × 480 window on
 * the recording engine, and returns the draws, so tests can check where TShadow places its picture
 * and which texture it uses.
 */
#include "effects/ShadowGenerator2.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "render3d/Dev3DTexStore.h"
#include "tests/effects/EffectsTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/support/TempFolder.h"

namespace {
// A disk-file source whose provider builds "Shadow: " names, as the slide
// host's resource factory does, counting the pictures built.
class ShadowGenerator2Accessor : public ::testing::Test {
 protected:
  void SetUp() override {
    Source = New<TRealFileSource>();
    Accessor = New<TFileAccessor>(Source.get());
    Generator = New<TShadowGenerator>(TGeneratorProgress{});
    // Names without the prefix return nullptr and are left to other sources; the rest are parsed
    // into params, and each call adds one to Built.
    Provider = Source->AddCallback([this](TFileSource*, const UnicodeString& name) -> TRef<TImage> {
      if (!name.starts_with(u"Shadow: ")) return nullptr;
      ++Built;
      TShadowParams params;
      params.ParseKey(name);
      return BuildShadowBitmap(Generator.get(), params, Accessor.get());
    });
  }

  // Writes the bytes into the temporary folder and returns the file's name within it, widening the
  // name one char at a time.
  UnicodeString WriteFile(const std::string& name, const TBytes& bytes) {
    std::ofstream(Folder.HostPath() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return Folder / UnicodeString(name.begin(), name.end());
  }

  TTempFolder Folder;
  TRef<TFileSource> Source;
  TRef<TFileAccessor> Accessor;
  TRef<TShadowGenerator> Generator;
  TRef<TCallbackHandle> Provider;
  int Built = 0;
};

TShadowParams RectParams(float w, float h, float blur) {
  TShadowParams p;
  p.SetRect(0, 0, w, h);
  p.SetBlur(blur);
  return p;
}

// The alpha of pixel (x, y) in mip level 0, requested as A8R8G8B8.
uint8_t AlphaAt(TImage* image, int32_t x, int32_t y) {
  return static_cast<TSysBitmap*>(image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TSysBitmap::Class))
      ->Rows32(y)[x]
      .A;
}

TEST(ShadowGenerator2, HalveSize) {
  struct Case {
    float W, H, ExpectW, ExpectH, Factor;
    int32_t Count;
  } cases[] = {
      {2000, 1000, 1000, 500, 2, 1},
      {12000, 100, 6000, 50, 2, 1},
      {836, 836, 836, 836, 1, 0},
      {40000, 40000, 625, 625, 64, 6},
  };
  for (const Case& c : cases) {
    float w = c.W, h = c.H;
    int32_t count = -1;
    // Both sides are halved together. For example, 2000 × 1000 needs one halving (factor 2, count
    // 1), 836 × 836 needs none, and 40000 × 40000 needs six down to 625 (factor 64 = 2⁶).
    EXPECT_EQ(HalveSize(w, h, count), c.Factor) << c.W;
    EXPECT_EQ(w, c.ExpectW);
    EXPECT_EQ(h, c.ExpectH);
    EXPECT_EQ(count, c.Count);
  }
  // Not finite: left alone instead of halving forever.
  float w = std::numeric_limits<float>::infinity(), h = 10;
  int32_t count = -1;
  EXPECT_EQ(HalveSize(w, h, count), 1);
  EXPECT_EQ(count, 0);
}

TEST(ShadowGenerator2, ParseKey) {
  TShadowParams p;
  // The fields are read in order: rect (4), spread (2), opacity, blur, curve, gradient kind, start
  // alpha, end alpha and level, and everything after that, colons included, is the image name. The
  // unreadable opacity "x" leaves 255.
  p.ParseKey(u"Shadow: 1.5:2:30:40.25:5:6:x:7.5:3:6:10:20:1:C:\\pics\\a:b.png");
  EXPECT_EQ(p.Rect, (TFloatRect{1.5f, 2, 30, 40.25f}));
  EXPECT_EQ(p.Spread, (TFloatPoint{5, 6}));
  EXPECT_EQ(p.Opacity, 255);
  EXPECT_EQ(p.Blur, 7.5f);
  EXPECT_EQ(p.CurveIndex, 3);
  EXPECT_EQ(p.GradientKind, 6);
  EXPECT_EQ(p.StartAlpha, 10);
  EXPECT_EQ(p.EndAlpha, 20);
  EXPECT_EQ(p.Level, 1);
  EXPECT_EQ(p.ImageName, u"C:\\pics\\a:b.png");

  TShadowParams q;
  // Unreadable fields keep the defaults: an empty rect, opacity 255, gradient kind 8, start alpha
  // 0 and an empty name.
  q.ParseKey(u"Shadow: a:b:c:d:e:f:g:h:i:j:k:l:m:");
  EXPECT_EQ(q.Rect, TFloatRect{});
  EXPECT_EQ(q.Opacity, 255);
  EXPECT_EQ(q.GradientKind, 8);
  EXPECT_EQ(q.StartAlpha, 0);
  EXPECT_TRUE(q.ImageName.empty());
}

TEST(ShadowGenerator2, KeyRoundTripAndSetters) {
  TShadowParams p = RectParams(100.126f, 50, 16);
  p.SetSpread(2.5f, 0);
  p.SetOpacity(128);
  p.ImageName = u"pic.png";
  // The key writes at most two decimals, so 100.126 appears as 100.13.
  EXPECT_EQ(p.GetCacheKey(), u"Shadow: 0:0:100.13:50:2.5:0:128:16:0:8:255:255:0:pic.png");
  p.SetBlur(16);
  EXPECT_FALSE(p.Key.empty()) << "an unchanged value keeps the key";
  // Changing the blur clears the cached key, and GetCacheKey then rebuilds it.
  p.SetBlur(8);
  EXPECT_TRUE(p.Key.empty());
  TShadowParams back;
  back.ParseKey(p.GetCacheKey());
  EXPECT_TRUE(SameShadowParams(back, p));
  EXPECT_EQ(back.ImageName, u"pic.png");
}

TEST(ShadowGenerator2, AlphaGradient) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(256, 4, PixelFormatA8R8G8B8);
  // Kind 6 runs left to right across the 256 columns, so column x gets 255 · x / 256.
  ApplyAlphaGradient(bitmap.get(), 0, 255, 6);
  for (int32_t x = 0; x < 256; ++x) ASSERT_EQ(bitmap->Rows32(2)[x].A, 255 * x / 256) << x;
  ApplyAlphaGradient(bitmap.get(), 40, 0, 8);
  EXPECT_EQ(bitmap->Rows32(3)[200].A, 40);
  ApplyAlphaGradient(bitmap.get(), 0, 0, 9);  // unknown kinds change nothing
  EXPECT_EQ(bitmap->Rows32(3)[200].A, 40);
  // Kind 5 runs down the rows: row 3 of 4 gets 100 · 3 / 4 = 75, and row 0 gets 0.
  ApplyAlphaGradient(bitmap.get(), 0, 100, 5);
  EXPECT_EQ(bitmap->Rows32(0)[0].A, 0);
  EXPECT_EQ(bitmap->Rows32(3)[0].A, 75);
}

TEST(ShadowGenerator2, NormalizeBoxParams) {
  TShadowParams a = RectParams(100, 50, 16), b = RectParams(400, 200, 16);
  a.SetSpread(10, 5);
  b.SetSpread(40, 20);
  NormalizeBoxParams(a);
  NormalizeBoxParams(b);
  // Both boxes have the proportion 2 : 1 with the same relative spread, so normalisation makes
  // them equal, with a right edge of 236.
  EXPECT_TRUE(SameShadowParams(a, b));
  EXPECT_EQ(a.Rect.Right, 236);
  TShadowParams moved = RectParams(10, 10, 1);
  moved.Rect.Left = 1;
  // A rect whose left is not 0 fails the assertion.
  EXPECT_THROW(NormalizeBoxParams(moved), EAssertionFailed);
}

TEST_F(ShadowGenerator2Accessor, JpegCastsARectanglePngWithAlphaItsShape) {
  TJpegSpec jpeg;
  jpeg.Width = 40;
  jpeg.Height = 40;
  UnicodeString jpegName = WriteFile("photo.jpg", EncodeJpeg(jpeg));
  TPngSpec png;
  png.Width = 40;
  png.Height = 40;
  png.ColorType = PNG_COLOR_TYPE_RGBA;
  png.Pixel = [](int x, int) { return x < 20 ? 0x00FFFFFFu : 0xFFFFFFFFu; };  // left half transparent
  UnicodeString pngName = WriteFile("shape.png", EncodePng(png));

  TShadowParams params = RectParams(40, 40, 2);
  for (auto [name, shaped] : {std::pair{jpegName, false}, std::pair{pngName, true}}) {
    TRef<TImage> picture = TFileAccessor::GetImage(Accessor.get(), name);
    TRef<TShadow> shadow = CreateImageShadow(picture.get(), name, params, 1, Accessor.get());
    ASSERT_TRUE(shadow->Image);
    TPoint size = shadow->Image->Info.Size;
    // m is the picture's margin beyond the 40-pixel object, so x = m + 10 samples the object's
    // left half and x = m + 30 its right half.
    int32_t m = (size.X - 40) / 2;
    uint8_t left = AlphaAt(shadow->Image.get(), m + 10, size.Y / 2);
    uint8_t right = AlphaAt(shadow->Image.get(), m + 30, size.Y / 2);
    if (shaped) {
      EXPECT_LT(left, 20);
      EXPECT_GT(right, 200);
    } else {
      EXPECT_GT(left, 200);
      EXPECT_GT(right, 200);
    }
  }
  // Each file's shadow is built once through the callback.
  EXPECT_EQ(Built, 2);
}

TEST_F(ShadowGenerator2Accessor, BoxesOfOneProportionShareOnePicture) {
  TShadowParams small = RectParams(100, 50, 16), large = RectParams(400, 200, 16);
  small.SetSpread(10, 5);
  large.SetSpread(40, 20);
  TRef<TShadow> a = CreateBoxShadow(small, Accessor.get());
  TRef<TShadow> b = CreateBoxShadow(large, Accessor.get());
  ASSERT_TRUE(a->Image);
  ASSERT_TRUE(b->Image);
  // The larger box reuses the smaller box's picture, so only one build happens, and the shared
  // shadow matches the larger params but not a 1 : 1 box.
  EXPECT_EQ(a->Image->Store.get(), b->Image->Store.get());
  EXPECT_EQ(Built, 1);
  EXPECT_TRUE(a->Normalized);
  EXPECT_TRUE(a->Matches(large));
  TShadowParams other = RectParams(100, 100, 16);
  EXPECT_FALSE(a->Matches(other));
}

TEST_F(ShadowGenerator2Accessor, ParametersWithoutABitmapGiveNothing) {
  const char16_t* keys[] = {
      u"Shadow: 0:0:100:100:3e38:3e38:255:4:0:8:255:255:0:N\\A",  // sides overflow to infinity
      u"Shadow: 0:0:-50:100:0:0:255:4:0:8:255:255:0:N\\A",        // negative width
      u"Shadow: 0:0:0:0:0:0:255:4:0:6:0:255:0:N\\A",              // a box normalised to nothing
      u"Shadow: 0:0:0.2:100:0:0:255:4:0:6:0:255:0:N\\A",          // below a pixel
  };
  for (const char16_t* key : keys) {
    TShadowParams p;
    p.ParseKey(key);
    // Each key is one of the listed cases that yield no bitmap. The trace shows the key's first 30
    // characters.
    EXPECT_FALSE(BuildShadowBitmap(Generator.get(), p, Accessor.get())) << std::string(key, key + 30);
  }
  TShadowParams empty = RectParams(0, 40, 4);
  NormalizeBoxParams(empty);
  EXPECT_FALSE(BuildShadowBitmap(Generator.get(), empty, Accessor.get()));
}

class TShadowItem : public TDrawItem {
 public:
  // The draw item just forwards Draw to the lambda stored here.
  void Create(std::function<void(T3DDrawer*)> onDraw) {
    TDrawItem::Create();
    OnDraw = std::move(onDraw);
  }
  void Draw(T3DDrawer* drawer) override { OnDraw(drawer); }
  std::function<void(T3DDrawer*)> OnDraw;
};

class ShadowGenerator2Draw : public Render3DTest {
 protected:
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
    Drawer = New<T3DDrawer>(Screen.get());
    Drawer->CreateShaders();
  }
  void TearDown() override {
    Drawer.reset();
    Render3DTest::TearDown();
  }
  std::vector<TRecDraw> Frame(const std::function<void(T3DDrawer*)>& onDraw) {
    TRef<TShadowItem> item = New<TShadowItem>(onDraw);
    TDrawParams window;
    window.PixelRect = TRect{0, 0, 640, 480};
    window.ViewRect = TFloatRect{0, 0, 640, 480};
    window.LogicalSize = TFloatPoint{640, 480};
    // Clearing first makes the returned copy hold only this frame's draws.
    Engine->Draws.clear();
    Drawer->DrawItemAt(item.get(), window);
    return Engine->Draws;
  }
  // A 20 x 20 object's shadow: a picture of 36 x 36 (a margin of 8 on each
  // side) in one colour.
  static TRef<TShadow> ShadowOf20(uint32_t fill) {
    TRef<TShadow> shadow = New<TShadow>();
    shadow->Params.SetRect(0, 0, 20, 20);
    TRef<TSysBitmap> bitmap = NewSysBitmap(36, 36, PixelFormatA8R8G8B8);
    FillSysBitmapRect(bitmap.get(), {0, 0, 36, 36}, fill);
    shadow->Image = ImageFromBitmap(bitmap.get(), true, u"shadow");
    shadow->Size = 20;
    return shadow;
  }
  TRef<T3DDrawer> Drawer;
};

TEST_F(ShadowGenerator2Draw, PlacesTheBlurredPictureAroundTheObject) {
  // A 20 × 20 object whose shadow picture has a margin of 8 on each side,
  // pushed by half its size to the right.
  TRef<TShadow> shadow = ShadowOf20(0xFFFFFFFF);
  const T3DPoint origin{100, 100, 0}, u{1, 0, 0}, v{0, 1, 0};
  std::vector<TRecDraw> draws = Frame([&](T3DDrawer* d) {
    shadow->Draw(d, origin, {0, 0}, u, v, 50, 0, 100, TFColor{0, 0, 255});
  });
  ASSERT_FALSE(draws.empty());
  float left = 1e30f, top = 1e30f, right = -1e30f, bottom = -1e30f;
  for (const TVertexParams& p : draws.back().Vertices) {
    left = std::min(left, p.X);
    top = std::min(top, p.Y);
    right = std::max(right, p.X);
    bottom = std::max(bottom, p.Y);
  }
  // The object spans 100..120, and the 36-pixel picture with its margin of 8 spans 92..128. Pushed
  // 10 to the right, x becomes 102..138, while y stays 92..128.
  EXPECT_EQ((TFloatRect{left, top, right, bottom}), (TFloatRect{102, 92, 138, 128}));
  EXPECT_TRUE(Frame([&](T3DDrawer* d) {
                shadow->Draw(d, origin, {0, 0}, u, v, 50, 0, 0, TFColor{0, 0, 255});
              }).empty())
      << "no opacity, no draw";
}

// The texture a shadow's object preloads is the one its draw takes (black
// draws premultiplied, a colour straight): one made only at the draw would
// take its layer away from its object's picture's, and cost a texture more.
TEST_F(ShadowGenerator2Draw, DrawsTheTexturePreloadedForIt) {
  for (const TFColor colour : {TFColor{0, 0, 0}, TFColor{0, 0, 255}}) {
    SCOPED_TRACE((colour == TFColor{0, 0, 0}) ? "black" : "coloured");
    TRef<TShadow> shadow = ShadowOf20(0x80FFFFFF);
    shadow->PreloadTexture(Drawer.get(), colour);
    ASSERT_FALSE(Frame([&](T3DDrawer* d) {
                   shadow->Draw(d, T3DPoint{100, 100, 0}, {0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, 50, 0, 100,
                                colour);
                 }).empty());
    TTexStore* textures = GetTexStore(shadow->Image.get(), false);
    ASSERT_NE(textures, nullptr);
    // A single item in the texture store shows that the draw used the preloaded texture and did
    // not make another.
    EXPECT_EQ(textures->ItemCount(), 1);
  }
}

}  // namespace
