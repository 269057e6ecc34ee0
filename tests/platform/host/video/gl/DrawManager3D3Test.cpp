// A slide-like frame composed on the OpenGL back-end and read back.
#include "render3d/DrawManager3D3.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "imaging/SysImage.h"
#include "render3d/Dev3DExt2.h"
#include "render3d/Dev3DTexStore.h"
#include "tests/platform/host/video/gl/GLTestSupport.h"
#include "tests/support/OffscreenDrawerTest.h"
#include "tests/support/PhotoPattern.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/SanitizerSlowdown.h"

namespace {

TARGB At(TSysBitmap* bitmap, int32_t x, int32_t y) {
  return reinterpret_cast<const TARGB*>(bitmap->Row(y))[x] | 0xFF000000;
}

class DrawManager3D3GL : public OffscreenDrawerTest {
 protected:
  DrawManager3D3GL() : OffscreenDrawerTest(W, H) {}

  static constexpr int32_t W = 128, H = 96;
};

TEST_F(DrawManager3D3GL, BackgroundPictureAndBlur) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(32, 32, PixelFormatA8R8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, 32, 32}, ARGB(255, 0, 255, 0));
  TRef<TImage> picture = SysImageFromBitmap(bitmap.get(), false, u"green.png");
  TRef<TFunctionItem> blurred = New<TFunctionItem>(
      [](T3DDrawer* d) {
        TBoxDrawParams box;
        box.Colour1 = ARGB(255, 255, 255, 255);
        d->DrawBox(T3DPoint{100, 40, 0}, TFloatPoint{0, 0}, T3DPoint{10, 0, 0}, T3DPoint{0, 10, 0}, box);
      },
      8000.0f);
  TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
    d->ClearRect(ARGB(255, 0, 0, 0), TRect{0, 0, W, H});
    TBoxDrawParams background;
    background.Mode = 6;
    background.Colour1 = ARGB(255, 255, 0, 0);
    background.Colour2 = ARGB(255, 0, 0, 255);
    d->DrawBox(T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{64, 0, 0}, T3DPoint{0, 96, 0}, background);
    TImageDrawParams image;
    image.Opacity = 50;
    d->DrawImage(picture.get(), T3DPoint{16, 32, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, image);
    d->DrawItemAt(blurred.get(), Params);
  });
  TRef<TSysBitmap> frame = Compose(root.get());
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(Near(At(frame.get(), 0, 5), ARGB(255, 253, 0, 2), 3)) << "red on the left";
  EXPECT_TRUE(Near(At(frame.get(), 63, 5), ARGB(255, 2, 0, 253), 3)) << "blue on the right";
  EXPECT_TRUE(Near(At(frame.get(), 90, 5), ARGB(255, 0, 0, 0), 0)) << "outside the box";
  // Green at 50 % over the gradient.
  TARGB under = At(frame.get(), 31, 10);
  TARGB mixed = At(frame.get(), 31, 48);
  EXPECT_NEAR(int((mixed >> 8) & 255), 128, 3);
  EXPECT_NEAR(int((mixed >> 16) & 255), int((under >> 16) & 255) / 2, 3);
  // The blurred white square: soft inside and around, nothing far away.
  int32_t centre = int32_t(At(frame.get(), 105, 45) & 255);
  int32_t edge = int32_t(At(frame.get(), 98, 45) & 255);
  EXPECT_GT(centre, 60);
  EXPECT_LT(centre, 255);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, centre);
  EXPECT_EQ(At(frame.get(), 125, 90) & 0xFFFFFF, 0u);
}

// A frame of many slow items asks whether to give way once it has drawn for
// a while; a yes leaves the rest of its items undrawn and the frame unshown.
// Without a yes every item is drawn.
TEST_F(DrawManager3D3GL, ALongFrameGivesWayWhenAsked) {
  const int32_t items = 6;
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    int32_t drawn = 0, asked = 0;
    TRef<TFunctionItem> slow = New<TFunctionItem>([&](T3DDrawer*) {
      ++drawn;
      std::this_thread::sleep_for(std::chrono::milliseconds(T3DDrawer::GiveWayAfterMs / 2 + 5));
    });
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      for (int32_t i = 0; i < items; ++i) d->DrawItem(slow.get());
    });
    Drawer->GiveWay = [&] {
      ++asked;
      return yes;
    };
    EXPECT_EQ(Drawer->DrawFrame(root.get(), Params, TFramePurpose::Shown), !yes);
    EXPECT_GE(asked, 1);
    if (yes) {
      EXPECT_EQ(asked, 1) << "a frame that gave way asks no more";
      EXPECT_LT(drawn, items);
    } else {
      EXPECT_EQ(drawn, items);
    }
  }
  // The next frame draws in full.
  Drawer->GiveWay = nullptr;
  TRef<TFunctionItem> quick = New<TFunctionItem>([](T3DDrawer* d) { d->ClearRect(ARGB(255, 0, 255, 0), TRect{0, 0, W, H}); });
  TRef<TSysBitmap> frame = Compose(quick.get());
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(Near(At(frame.get(), 5, 5), ARGB(255, 0, 255, 0), 0));
}

// A picture with transparent margins (a caption's text or shadow) whose
// store knows its ink is drawn as its ink and the sampling's reach around
// it: the frame is the one drawn from the whole picture, straight or
// premultiplied (through the composer's shader), at its size, made
// smaller (mip levels), larger, narrower than tall, mirrored, across
// texture tiles and from one texture of the picture's own size. There,
// texture coordinates over a size that is no power of two round apart by
// a hair: a channel may differ by one level.
class DrawManager3D3GLInk : public OffscreenDrawerTest {
 protected:
  DrawManager3D3GLInk() : OffscreenDrawerTest(W, H) {}
  static constexpr int32_t W = 320, H = 160;
};

TEST_F(DrawManager3D3GLInk, InkOnlyDrawsTheSamePixels) {
  // Wider than a texture tile; soft white ink, margins white at alpha 0 as
  // the text renderer leaves them.
  const int32_t pw = 700, ph = 120;
  const TRect ink{90, 30, 430, 85};
  TRef<TSysBitmap> bitmap = NewSysBitmap(pw, ph, PixelFormatA8R8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, pw, ph}, ARGB(0, 255, 255, 255));
  for (int32_t y = ink.Top; y < ink.Bottom; ++y) {
    auto* row = reinterpret_cast<TARGB*>(bitmap->Row(y));
    for (int32_t x = ink.Left; x < ink.Right; ++x) {
      double wave = 0.5 + 0.5 * std::sin(x * 0.21) * std::cos(y * 0.37);
      row[x] = ARGB(uint32_t(1 + 254 * wave), 255, 255, 255);
    }
  }
  ASSERT_EQ(AlphaInkBounds(bitmap.get()), ink);
  TTextureManager6* manager = Drawer->TextureSource->Manager.get();
  const int32_t limit = manager->WholeTileLimit;
  ASSERT_GE(limit, pw + 2) << "the device takes the picture as one texture";

  struct TCase {
    const char* Name;
    float ScaleX, ScaleY, X, Y;
  };
  const TCase cases[] = {{"at its size", 1, 1, -60.25f, 20.5f},
                         {"smaller", 0.37f, 0.37f, 10.3f, 30.7f},
                         {"larger", 1.9f, 1.9f, -230, -40},
                         {"narrower and taller", 0.45f, 1.6f, 40, -30},
                         {"mirrored", -0.8f, 0.8f, 600, 20}};
  for (const bool premultiplied : {false, true})
    for (const bool tiled : {true, false})
      for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (tiled ? ", texture tiles" : ", one texture") +
                     (premultiplied ? ", premultiplied" : ", straight"));
        manager->WholeTileLimit = tiled ? 0 : limit;
        TRef<TImage> whole = SysImageFromBitmap(bitmap.get(), false, u"whole.png");
        TRef<TImage> inked = SysImageFromBitmap(bitmap.get(), false, u"inked.png");
        TagInkBounds(inked->Store.get(), bitmap.get());
        auto frameOf = [&](TImage* picture) {
          TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
            TBoxDrawParams background;
            background.Mode = 6;
            background.Colour1 = ARGB(255, 200, 30, 0);
            background.Colour2 = ARGB(255, 0, 60, 220);
            d->DrawBox(T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{float(W), 0, 0}, T3DPoint{0, float(H), 0},
                       background);
            TImageDrawParams params;
            params.Opacity = 80;
            params.Tinted = 1;
            params.TintColour = TFColor{40, 220, 120};
            params.Premultiplied = premultiplied;
            d->DrawImage(picture, T3DPoint{c.X, c.Y, 0}, TFloatPoint{0, 0}, T3DPoint{c.ScaleX, 0, 0},
                         T3DPoint{0, c.ScaleY, 0}, params);
          });
          return Compose(root.get());
        };
        TRef<TSysBitmap> expected = frameOf(whole.get());
        TRef<TSysBitmap> actual = frameOf(inked.get());
        manager->WholeTileLimit = limit;
        ASSERT_NE(expected, nullptr);
        ASSERT_NE(actual, nullptr);
        const int32_t tolerance = tiled ? 0 : 1;
        int32_t differing = 0;
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x)
            for (int32_t shift : {0, 8, 16}) {
              int32_t e = int32_t(At(expected.get(), x, y) >> shift & 255);
              int32_t a = int32_t(At(actual.get(), x, y) >> shift & 255);
              differing += std::abs(e - a) > tolerance;
            }
        EXPECT_EQ(differing, 0);
      }
}

// A photo slide's picture over all of the view looks as it always did: at
// its size it is the picture itself (linear sampling at texel centres), shown
// at half its size it is the picture averaged over 2 x 2 texels (its first mip
// level). The references are made here from the picture.
class DrawManager3D3GLPhoto : public OffscreenDrawerTest {
 protected:
  DrawManager3D3GLPhoto() : OffscreenDrawerTest(W, H) {}
  static constexpr int32_t W = 256, H = 144;
};

TEST_F(DrawManager3D3GLPhoto, StillPictureMatchesItsReference) {
  for (int32_t scale : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "picture " << scale << " times the view");
    int32_t pw = W * scale, ph = H * scale;
    // Smooth gradients with soft waves: a photo's kind of content.
    TRef<TSysBitmap> bitmap = NewSysBitmap(pw, ph, PixelFormatA8R8G8B8);
    for (int32_t y = 0; y < ph; ++y) {
      auto* row = reinterpret_cast<TARGB*>(bitmap->Row(y));
      for (int32_t x = 0; x < pw; ++x) {
        uint32_t r = uint32_t(255 * x / (pw - 1)), g = uint32_t(255 * y / (ph - 1));
        uint32_t b = uint32_t(128 + 100 * std::sin(x * 0.05 / scale) * std::cos(y * 0.07 / scale));
        row[x] = ARGB(255, r, g, b);
      }
    }
    TRef<TImage> picture = SysImageFromBitmap(bitmap.get(), false, u"photo.png");
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      d->ClearRect(ARGB(255, 0, 0, 0), TRect{0, 0, W, H});
      TImageDrawParams image;
      float s = 1.0f / float(scale);
      d->DrawImage(picture.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{s, 0, 0}, T3DPoint{0, s, 0}, image);
    });
    TRef<TSysBitmap> frame = Compose(root.get());
    ASSERT_NE(frame, nullptr);
    int64_t total = 0;
    int32_t worst = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // The reference: the picture's texels under the pixel, averaged.
        int32_t sum[3] = {};
        for (int32_t j = 0; j < scale; ++j)
          for (int32_t i = 0; i < scale; ++i) {
            TARGB texel = reinterpret_cast<const TARGB*>(bitmap->Row(y * scale + j))[x * scale + i];
            for (int32_t c = 0; c < 3; ++c) sum[c] += int32_t((texel >> (8 * c)) & 255);
          }
        TARGB pixel = reinterpret_cast<const TARGB*>(frame->Row(y))[x];
        for (int32_t c = 0; c < 3; ++c) {
          int32_t d = std::abs(int32_t((pixel >> (8 * c)) & 255) - sum[c] / (scale * scale));
          total += d;
          worst = std::max(worst, d);
        }
      }
    EXPECT_LE(double(total) / (W * H * 3), 1.0) << "mean difference";
    EXPECT_LE(worst, 6) << "largest difference";
  }
}

// Detail finer than the drawn size can hold fades to its mean: lines two
// pixels wide, in pairs across rows or columns, in a photo four times the
// view, drawn from its first level (lines one texel wide, half contrast) at
// about half that level's size, as a slide shows a large photo. Sampled
// without enough of the coarser level the lines beat into broad stripes.
// So on every road a picture takes: opaque, with an alpha channel (lines
// of white and of nothing, premultiplied), at half opacity, graded through
// volume or per-channel tables (identity tables: the colours stay), and as
// a viewport's content under a mask.
class DrawManager3D3GLLinePairs : public OffscreenDrawerTest {
 protected:
  DrawManager3D3GLLinePairs() : OffscreenDrawerTest(W, H) {}
  static constexpr int32_t W = 256, H = 144;

  // A grading table held ready on the device.
  class TTable : public TCustomColoringTexture {
   public:
    void Create(T3DScreen* screen, TRef<TBaseTexture> texture) {
      TCustomColoringTexture::Create(screen);
      DeviceTexture = std::move(texture);
    }
    TBaseTexture* GetDeviceTexture() override { return DeviceTexture.get(); }
  };
  TRef<TTable> IdentityVolume() {
    TRef<TVolumeTexture> v = Screen->Renderer->CreateVolumeTexture(32, 32, 32);
    TRef<TSysBitmap> box = v->LockBox(0, 0, 0, 0, 32, 32, 32);
    auto level = [](int32_t i) { return uint8_t(std::lround(i * 255 / 31.0)); };
    for (int32_t z = 0; z < 32; ++z)
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
          reinterpret_cast<TARGB*>(box->Row(32 * z + y))[x] = ARGB(255, level(x), level(y), level(z));
    v->UnlockBox(0, box);
    return New<TTable>(Screen.get(), TRef<TBaseTexture>(v));
  }
  TRef<TTable> IdentityStrip() {
    TRef<T3DTexture> t = Screen->Renderer->CreateTexture(tkPicture, 256, 16, false);
    TRef<TSysBitmap> locked = t->GetSurface(0)->Lock(TRect{0, 0, 256, 16}, false);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 256; ++x)
        reinterpret_cast<TARGB*>(locked->Row(y))[x] = ARGB(255, uint8_t(x), uint8_t(x), uint8_t(x));
    t->GetSurface(0)->Unlock(locked);
    t->Update();
    return New<TTable>(Screen.get(), TRef<TBaseTexture>(t));
  }
};

TEST_F(DrawManager3D3GLLinePairs, FineLinesAreDrawnFlatGrey) {
  enum TRoad { Opaque, Alpha, HalfOpacity, VolumeGraded, StripGraded, AlphaGraded, Masked };
  struct TCase {
    const char* Name;
    TRoad Road;
    bool AcrossRows;
    float Scale;  // of the picture; its level 1 is drawn at twice this
    double Mean;
  };
  const TCase cases[] = {{"rows at 0.54", Opaque, true, 0.27f, 127.5},
                         {"columns at 0.54", Opaque, false, 0.27f, 127.5},
                         {"rows at 0.51", Opaque, true, 0.255f, 127.5},
                         {"alpha channel, rows at 0.54", Alpha, true, 0.27f, 127.5},
                         {"alpha channel, columns at 0.51", Alpha, false, 0.255f, 127.5},
                         {"half opacity, rows at 0.54", HalfOpacity, true, 0.27f, 64},
                         {"volume grading, rows at 0.54", VolumeGraded, true, 0.27f, 127.5},
                         {"per-channel grading, rows at 0.54", StripGraded, true, 0.27f, 127.5},
                         {"alpha channel graded, columns at 0.54", AlphaGraded, false, 0.27f, 127.5},
                         {"under a mask, rows at 0.54", Masked, true, 0.27f, 127.5}};
  TRef<TTable> volume = IdentityVolume(), strip = IdentityStrip();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool alpha = c.Road == Alpha || c.Road == AlphaGraded;
    const int32_t pw = int32_t(std::ceil(W / c.Scale)) + 8, ph = int32_t(std::ceil(H / c.Scale)) + 8;
    TRef<TSysBitmap> bitmap = NewSysBitmap(pw, ph, alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
    for (int32_t y = 0; y < ph; ++y)
      for (int32_t x = 0; x < pw; ++x) {
        const bool on = ((c.AcrossRows ? y : x) / 2) % 2;
        if (alpha) {
          reinterpret_cast<TARGB*>(bitmap->Row(y))[x] = on ? ARGB(255, 255, 255, 255) : ARGB(0, 0, 0, 0);
        } else {
          uint8_t* p = bitmap->Row(y) + 3 * size_t(x);
          p[0] = p[1] = p[2] = on ? 255 : 0;
        }
      }
    TRef<TImage> picture = SysImageFromBitmap(bitmap.get(), false, u"pairs.png");
    TRef<TFunctionItem> content = New<TFunctionItem>([&](T3DDrawer* d) {
      TImageDrawParams image;
      image.Level = 1;
      image.Premultiplied = alpha;
      if (c.Road == HalfOpacity) image.Opacity = 50;
      if (c.Road == VolumeGraded || c.Road == StripGraded || c.Road == AlphaGraded) {
        image.GradeMode = c.Road == StripGraded ? 2 : 1;
        image.GradeTable1 = image.GradeTable2 = c.Road == StripGraded ? strip.get() : volume.get();
      }
      d->DrawImage(picture.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{c.Scale, 0, 0},
                   T3DPoint{0, c.Scale, 0}, image);
    });
    TRef<TFunctionItem> mask = New<TFunctionItem>([&](T3DDrawer* d) {
      TBoxDrawParams white;
      white.Colour1 = ARGB(255, 255, 255, 255);
      d->DrawBox(T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{float(W), 0, 0}, T3DPoint{0, float(H), 0}, white);
    });
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      d->ClearRect(ARGB(255, 0, 0, 0), TRect{0, 0, W, H});
      if (c.Road == Masked)
        d->DrawMasked(mask.get(), content.get(), nullptr, 100);
      else
        d->DrawItemAt(content.get(), Params);
    });
    TRef<TSysBitmap> frame = Compose(root.get());
    ASSERT_NE(frame, nullptr);
    // The grey's spread away from the picture's edges.
    double sum = 0, squares = 0;
    int32_t n = 0;
    for (int32_t y = 8; y < H - 8; ++y)
      for (int32_t x = 8; x < W - 8; ++x) {
        double g = double(At(frame.get(), x, y) >> 8 & 255);
        sum += g;
        squares += g * g;
        ++n;
      }
    const double mean = sum / n, spread = std::sqrt(std::max(0.0, squares / n - mean * mean));
    EXPECT_NEAR(mean, c.Mean, 3);
    EXPECT_LT(spread, 1.5);
  }
}

// A photo drawn smaller, between two of its levels, against a Lanczos
// reduction of it to the drawn size: the sharpness the 1-2-1 filter from
// the finer level gave it, kept however that level is read. The figures are
// those of the filter as first made (its level read through the mip filter,
// at a third more of llvmpipe's time); trilinear sampling gave 1.6-5 dB
// less.
class DrawManager3D3GLPhotoBetweenLevels : public OffscreenDrawerTest {
 protected:
  DrawManager3D3GLPhotoBetweenLevels() : OffscreenDrawerTest(W, H) {}
  static constexpr int32_t W = 320, H = 180;

  static double Lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1;
    if (x >= 3) return 0;
    const double p = 3.14159265358979323846 * x;
    return 3 * std::sin(p) * std::sin(p / 3) / (p * p);
  }
  // The picture reduced by `scale` over the frame, channel by channel (B, G,
  // R), one side at a time.
  static std::vector<double> Reference(TSysBitmap* picture, double scale) {
    const int32_t pw = picture->Width, ph = picture->Height;
    auto taps = [&](int32_t out, int32_t size) {
      std::vector<std::vector<std::pair<int32_t, double>>> all(size_t(out), std::vector<std::pair<int32_t, double>>{});
      for (int32_t o = 0; o < out; ++o) {
        const double centre = (o + 0.5) / scale;
        double sum = 0;
        for (int32_t i = int32_t(centre - 3 / scale) - 1; i <= int32_t(centre + 3 / scale) + 1; ++i) {
          const double w = Lanczos3((i + 0.5 - centre) * scale);
          if (w == 0) continue;
          all[size_t(o)].push_back({std::clamp(i, 0, size - 1), w});
          sum += w;
        }
        for (auto& [i, w] : all[size_t(o)]) w /= sum;
      }
      return all;
    };
    const auto across = taps(W, pw), down = taps(H, ph);
    std::vector<double> rows(size_t(ph) * W * 3), out(size_t(W) * H * 3);
    for (int32_t y = 0; y < ph; ++y) {
      const uint8_t* row = picture->Row(y);
      for (int32_t x = 0; x < W; ++x)
        for (auto [i, w] : across[size_t(x)])
          for (int c = 0; c < 3; ++c)
            rows[(size_t(y) * W + size_t(x)) * 3 + size_t(c)] += w * row[4 * size_t(i) + size_t(c)];
    }
    for (int32_t y = 0; y < H; ++y)
      for (auto [j, w] : down[size_t(y)])
        for (int32_t x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c)
            out[(size_t(y) * W + size_t(x)) * 3 + size_t(c)] += w * rows[(size_t(j) * W + size_t(x)) * 3 + size_t(c)];
    return out;
  }
  // Decibels of the frame against the reference, away from the edges.
  static double Psnr(TSysBitmap* frame, const std::vector<double>& reference) {
    double squares = 0;
    int64_t n = 0;
    for (int32_t y = 8; y < H - 8; ++y) {
      const uint8_t* row = frame->Row(y);
      for (int32_t x = 8; x < W - 8; ++x)
        for (int c = 0; c < 3; ++c) {
          const double d = row[4 * size_t(x) + size_t(c)] -
                           std::clamp(reference[(size_t(y) * W + size_t(x)) * 3 + size_t(c)], 0.0, 255.0);
          squares += d * d;
          ++n;
        }
    }
    return 10 * std::log10(255.0 * 255.0 / (squares / double(n)));
  }
  TRef<TSysBitmap> Draw(TImage* picture, float scale) {
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      d->ClearRect(ARGB(255, 0, 0, 0), TRect{0, 0, W, H});
      TImageDrawParams image;
      d->DrawImage(picture, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{scale, 0, 0}, T3DPoint{0, scale, 0}, image);
    });
    return Compose(root.get());
  }
};

TEST_F(DrawManager3D3GLPhotoBetweenLevels, KeepsTheFilteredLevelsSharpness) {
  TRef<TSysBitmap> bitmap = MakePhotoPattern(1200, 680);
  TRef<TImage> picture = SysImageFromBitmap(bitmap.get(), false, u"photo.png");
  struct TCase {
    float Scale;
    double Decibels;  // the filter as first made
  };
  // A zoom from 0.54 to 0.7 of the first level, and 0.3 (from the second).
  const TCase cases[] = {{0.54f, 45.82}, {0.62f, 44.34}, {0.70f, 42.27}, {0.30f, 42.25}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scale);
    TRef<TSysBitmap> frame = Draw(picture.get(), c.Scale);
    ASSERT_NE(frame, nullptr);
    EXPECT_GE(Psnr(frame.get(), Reference(bitmap.get(), c.Scale)), c.Decibels - 0.5);
  }
}


// A picture's texture made on another thread (as a zoom's finer level is)
// reaches the device a step of about the bytes asked at a time, one a
// frame, in textures of the pools' tiles (a whole one would be made in one
// step), and once it is all there the picture draws as one whose texture
// was sent in one go by its first draw: across texture tiles, at its size,
// enlarged and made smaller (its mip levels).
class DrawManager3D3GLSentInSteps : public OffscreenDrawerTest {
 protected:
  DrawManager3D3GLSentInSteps() : OffscreenDrawerTest(W, H) {}
  static constexpr int32_t W = 256, H = 144;
  // A picture's texture made on a worker, its texels left for the drawing
  // thread to send, as a zoom's finer level is.
  bool PreloadOnAWorker(TImage* picture, const TImageDrawParams& params) {
    bool preloaded = false;
    std::thread worker([&] { preloaded = Drawer->PreloadTexture(picture, params, true); });
    worker.join();
    return preloaded;
  }
  static int32_t PixelsDiffering(TSysBitmap* expected, TSysBitmap* actual) {
    int32_t differing = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) differing += At(expected, x, y) != At(actual, x, y);
    return differing;
  }
};

TEST_F(DrawManager3D3GLSentInSteps, DrawsAsTheTextureSentInOneGo) {
  const int32_t pw = 1100, ph = 700;
  TRef<TSysBitmap> bitmap = MakePhotoPattern(pw, ph);
  TTextureManager6* manager = Drawer->TextureSource->Manager.get();
  ASSERT_TRUE(manager->TakesWholeTile(pw + 2, ph + 2)) << "else drawn from one texture of its own";
  TRef<TImage> once = SysImageFromBitmap(bitmap.get(), false, u"once.png");
  TRef<TImage> stepped = SysImageFromBitmap(bitmap.get(), false, u"stepped.png");
  const TImageDrawParams params;
  ASSERT_TRUE(PreloadOnAWorker(stepped.get(), params));
  const int64_t step = 256 << 10;
  int32_t steps = 1;
  while (!Drawer->SendTextureAhead(stepped.get(), params, step) && steps < 1000) ++steps;
  EXPECT_GE(steps, int64_t(pw) * ph * 4 / step) << "a step sends about what it is asked, not all";
  EXPECT_LT(steps, 1000);
  TMultiTexture6* texture = Drawer->TextureSource->GetTexture(stepped.get(), TTexKey{});
  ASSERT_NE(texture, nullptr);
  EXPECT_GT(texture->Tiles.size(), size_t(2)) << "small textures, made one at a time by the steps";
  for (const TRef<TTextureTile>& tile : texture->Tiles) {
    ASSERT_NE(tile->DeviceTexture, nullptr);
    EXPECT_FALSE(tile->DeviceTexture->HasUnsent());
  }
  // The one sent at once from tiles of the same pools.
  const int32_t limit = manager->WholeTileLimit;
  manager->WholeTileLimit = 0;
  for (float scale : {1.0f, 1.7f, 0.37f, 0.12f}) {
    SCOPED_TRACE(scale);
    auto frameOf = [&](TImage* picture) {
      TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
        d->ClearRect(ARGB(255, 0, 0, 0), TRect{0, 0, W, H});
        d->DrawImage(picture, T3DPoint{-3.5f, -2.25f, 0}, TFloatPoint{0, 0}, T3DPoint{scale, 0, 0},
                     T3DPoint{0, scale, 0}, params);
      });
      return Compose(root.get());
    };
    TRef<TSysBitmap> expected = frameOf(once.get());
    TRef<TSysBitmap> actual = frameOf(stepped.get());
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(PixelsDiffering(expected.get(), actual.get()), 0);
  }
  manager->WholeTileLimit = limit;
}

// A picture's texture made on another thread (a slide's next photo) is sent
// at the ends of the scenes before its first draw, a step at each where
// their time allows no more, and draws as the texture sent in one go.
TEST_F(DrawManager3D3GLSentInSteps, ScenesEndsSendATextureMadeOnAWorkerInPieces) {
  const int32_t pw = 1100, ph = 700;
  TRef<TSysBitmap> bitmap = MakePhotoPattern(pw, ph);
  TRef<TImage> once = SysImageFromBitmap(bitmap.get(), false, u"once.png");
  TRef<TImage> ahead = SysImageFromBitmap(bitmap.get(), false, u"ahead.png");
  const TImageDrawParams params;
  ASSERT_TRUE(PreloadOnAWorker(ahead.get(), params));
  ASSERT_FALSE(Drawer->TextureOnDevice(ahead.get(), params));
  // One step at each.
  Screen->SceneEndUploadMs = 1e-6;
  int32_t scenes = 0;
  while (!Drawer->TextureOnDevice(ahead.get(), params) && scenes < 1000) {
    Screen->BeginScene();
    ASSERT_TRUE(Screen->EndScene(false));
    ++scenes;
  }
  EXPECT_GE(scenes, int64_t(pw) * ph * 4 / T3DScreen::SceneEndUploadStep) << "a step at each scene's end";
  EXPECT_LT(scenes, 1000) << "every piece arrives";
  auto frameOf = [&](TImage* picture) {
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      d->ClearRect(ARGB(255, 0, 0, 0), TRect{0, 0, W, H});
      d->DrawImage(picture, T3DPoint{-3.5f, -2.25f, 0}, TFloatPoint{0, 0}, T3DPoint{0.23f, 0, 0}, T3DPoint{0, 0.23f, 0},
                   params);
    });
    return Compose(root.get());
  };
  // The one sent at once from tiles of the same pools.
  const int32_t limit = Drawer->TextureSource->Manager->WholeTileLimit;
  Drawer->TextureSource->Manager->WholeTileLimit = 0;
  TRef<TSysBitmap> expected = frameOf(once.get());
  Drawer->TextureSource->Manager->WholeTileLimit = limit;
  TRef<TSysBitmap> actual = frameOf(ahead.get());
  ASSERT_NE(expected, nullptr);
  ASSERT_NE(actual, nullptr);
  EXPECT_EQ(PixelsDiffering(expected.get(), actual.get()), 0);
}

// A wide picture's texture sent ahead where only its left end shows: the
// tiles that may show (in view, or within a view's width of it) go first,
// the picture then draws as its texture sent in one go, and the draw
// leaves the tiles far out of view waiting instead of sending them all in
// that frame.
TEST_F(DrawManager3D3GLSentInSteps, TheTilesInViewGoFirstAndTheOthersWait) {
  const int32_t pw = 3000, ph = 200;
  TRef<TSysBitmap> bitmap = MakePhotoPattern(pw, ph);
  TRef<TImage> once = SysImageFromBitmap(bitmap.get(), false, u"once.png");
  TRef<TImage> stepped = SysImageFromBitmap(bitmap.get(), false, u"stepped.png");
  const TImageDrawParams params;
  ASSERT_TRUE(PreloadOnAWorker(stepped.get(), params));
  TMultiTexture6* texture = Drawer->TextureSource->GetTexture(stepped.get(), TTexKey{});
  ASSERT_NE(texture, nullptr);
  auto waiting = [texture] {
    int32_t count = 0;
    for (const TRef<TTextureTile>& tile : texture->Tiles)
      count += tile->DeviceTexture && tile->DeviceTexture->HasUnsent();
    return count;
  };
  const int32_t tiles = waiting();
  ASSERT_GE(tiles, 5) << "a row of tiles, all waiting";
  const T3DPoint origin{-3.5f, 20, 0}, u{1, 0, 0}, v{0, 1, 0};
  // Each frame sends a step, as a zoom's frame does, and draws the picture
  // once the tiles that may show are there; the scenes' ends send nothing
  // here, so that what the draws send shows.
  Screen->SceneEndUploadMs = 0;
  bool sent = false;
  int32_t steps = 0;
  auto frameOf = [&](TImage* picture, bool stepping) {
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      d->ClearRect(ARGB(255, 0, 0, 0), TRect{0, 0, W, H});
      if (stepping && !sent) {
        ++steps;
        sent = d->SendTextureAhead(picture, params, 64 << 10, origin, TFloatPoint{0, 0}, u, v);
        if (!sent) return;
      }
      d->DrawImage(picture, origin, TFloatPoint{0, 0}, u, v, params);
    });
    return Compose(root.get());
  };
  TRef<TSysBitmap> actual;
  for (int i = 0; i < 1000 && !sent; ++i) actual = frameOf(stepped.get(), true);
  ASSERT_TRUE(sent);
  EXPECT_GT(steps, 2) << "sent in steps";
  const int32_t left = waiting();
  EXPECT_GE(left, tiles - 2) << "two tiles may show: the others wait";
  const int32_t limit = Drawer->TextureSource->Manager->WholeTileLimit;
  Drawer->TextureSource->Manager->WholeTileLimit = 0;
  TRef<TSysBitmap> expected = frameOf(once.get(), false);
  Drawer->TextureSource->Manager->WholeTileLimit = limit;
  ASSERT_NE(expected, nullptr);
  ASSERT_NE(actual, nullptr);
  EXPECT_EQ(PixelsDiffering(expected.get(), actual.get()), 0);
  EXPECT_EQ(waiting(), left) << "the draw sent none of the tiles out of view";
}

#ifndef OSTREL_INSTRUMENTED_BUILD  // the sanitizers' allocator keeps freed memory on purpose
// Two zooming slides one after the other, as a transition joins them: each
// draws its first frame's level (one whole texture), then its finest level's
// texture is made on a worker in the room taken for it, sent a step a frame
// and drawn, and the first frame's goes; the first slide's textures go when
// it leaves the view, and the second slide's take their room, the textures'
// budget holding one finest level. All along, the process holds beyond the
// pictures' levels no more than the textures' charges and the copies the
// device keeps for the next textures: the driver held a tile sent ahead of
// its first draw three quarters over its charge, and the C library kept the
// first slide's tiles once they had gone.
class DrawManager3D3GLZoomingSlides : public OffscreenDrawerTest {
 protected:
  DrawManager3D3GLZoomingSlides() : OffscreenDrawerTest(W, H) {}
  static constexpr int32_t W = 256, H = 144;
  static constexpr int32_t FinestSide = 4600, FirstSide = 1150;
  // The copies the device keeps for the next textures (at most 32 MiB of
  // tile shapes and 64 MiB of whole pictures) and the driver's own state.
  static constexpr int64_t DeviceCopies = int64_t(32 + 64 + 16) << 20;

  static TRef<TImage> Picture(int32_t side, const char16_t* name) {
    TRef<TSysBitmap> bitmap = NewSysBitmap(side, side, PixelFormatA8R8G8B8);
    FillSysBitmapRect(bitmap.get(), TRect{0, 0, side, side}, ARGB(255, 40, 90, 160));
    return SysImageFromBitmap(bitmap.get(), true, name);
  }
  void Frame(TImage* picture) {
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      d->ClearRect(ARGB(255, 0, 0, 0), TRect{0, 0, W, H});
      if (picture) d->DrawImage(picture, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{0.05f, 0, 0},
                                T3DPoint{0, 0.05f, 0}, TImageDrawParams{});
    });
    Compose(root.get());
  }
};

TEST_F(DrawManager3D3GLZoomingSlides, HoldNoMoreThanTheTexturesChargesAndTheDevicesCopies) {
  TRef<TImage> pictures[2][2] = {{Picture(FirstSide, u"a1.jpg"), Picture(FinestSide, u"a0.jpg")},
                                 {Picture(FirstSide, u"b1.jpg"), Picture(FinestSide, u"b0.jpg")}};
  const TImageDrawParams params;
  TPictureBudget& textures = PictureTextures();
  struct TLimitKept {
    TPictureBudget& Budget;
    const int64_t Limit = Budget.GetLimit();
    ~TLimitKept() { Budget.SetLimit(Limit); }
  } kept{textures};
  // Whether the driver's tiles sit in the heap (given back by a trim) or in
  // mappings of their own (given back when freed) follows the largest
  // mapped block the process freed before, as an earlier test may have: the
  // heap's way, a long-running player's, is measured whatever ran before.
  {
    std::vector<uint8_t> mapped(size_t(24) << 20, 1);
    ASSERT_EQ(mapped.back(), 1);
  }
  Frame(nullptr);
  const int64_t texturesBase = textures.InUse();
  const int64_t finestRoom = Drawer->TextureRoom(pictures[0][1].get(), params);
  ASSERT_GT(finestRoom, int64_t(100) << 20);
  textures.SetLimit(texturesBase + finestRoom + 2 * Drawer->TextureRoom(pictures[0][0].get(), params));
  const int64_t before = ResidentKiB() * 1024;
  int64_t worst = INT64_MIN;
  auto check = [&] { worst = std::max(worst, ResidentKiB() * 1024 - before - (textures.InUse() - texturesBase)); };
  for (auto& [first, finest] : pictures) {
    ASSERT_TRUE(Drawer->PreloadTexture(first.get(), params));
    Frame(first.get());
    check();
    // A worker takes the room, decodes the level while frames go on, and
    // makes its texture.
    TPictureBudget::TCharge room;
    bool reserved = false, preloaded = false;
    std::thread([&] { reserved = Drawer->ReserveTextureRoom(finest.get(), params, room); }).join();
    ASSERT_TRUE(reserved);
    // The last slide's tiles, let go for the room, go back at the end of
    // the frame after the one they went in, long before a decode ends.
    for (int32_t frames = 0; frames < 3; ++frames) {
      Frame(first.get());
      check();
    }
    std::thread([&] {
      TTextureRoomUse use(room);
      preloaded = Drawer->PreloadTexture(finest.get(), params, true);
    }).join();
    ASSERT_TRUE(preloaded);
    check();
    for (int32_t steps = 0; !Drawer->SendTextureAhead(finest.get(), params, int64_t(8) << 20) && steps < 100; ++steps) {
      Frame(first.get());
      check();
    }
    Frame(finest.get());
    Drawer->ReleaseTexture(first.get(), params);
    Frame(finest.get());
    check();
    // The slide leaves the view.
    Drawer->ReleaseTexture(finest.get(), params);
    Frame(nullptr);
    check();
  }
  EXPECT_LE(worst, DeviceCopies) << "held beyond the textures' charges, in MiB: " << (worst >> 20);
}
#endif

}  // namespace
