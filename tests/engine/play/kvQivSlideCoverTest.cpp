// A photo slide on the OpenGL back-end (llvmpipe): with the layers its
// photo hides left undrawn, the frame is the one drawn with every layer,
// whatever the screen held before.
#include "show/model/kvQivSlide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "imaging/kvColors.h"
#include "show/container/kvQivFileAccessor2.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/show/model/QivObjectTestUtils.h"
#include "tests/support/OffscreenDrawerTest.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int32_t W = 1920, H = 1080;

class kvQivSlideCoverGL : public OffscreenDrawerTest {
 protected:
  kvQivSlideCoverGL() : OffscreenDrawerTest(W, H) {}
  // The slide drawn over a screen of magenta, read back.
  TRef<TSysBitmap> Frame(TQivSlide* slide) {
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      d->ClearRect(MakeARGB(255, 0, 255, 255), TRect{0, 0, W, H});
      d->DrawItemAt(slide, Params);
    });
    return Compose(root.get());
  }
  // The slide drawn with the layers it hides left undrawn is the one drawn
  // with every layer; its edges are the cover's, not the magenta under it.
  void ExpectLayersLeftUndrawnChangeNoPixel(TQivSlide* slide) {
    TRef<TSysBitmap> skipped = Frame(slide);
    slide->SkipsHiddenLayers = false;
    TRef<TSysBitmap> all = Frame(slide);
    ASSERT_NE(skipped, nullptr);
    ASSERT_NE(all, nullptr);
    int64_t total = 0;
    int32_t worst = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        TARGB a = reinterpret_cast<const TARGB*>(skipped->Row(y))[x];
        TARGB b = reinterpret_cast<const TARGB*>(all->Row(y))[x];
        for (int32_t c = 0; c < 3; ++c) {
          int32_t d = std::abs(int32_t((a >> (8 * c)) & 255) - int32_t((b >> (8 * c)) & 255));
          total += d;
          worst = std::max(worst, d);
        }
      }
    EXPECT_LE(double(total) / (W * H * 3), 1.0) << "mean difference";
    EXPECT_LE(worst, 6) << "largest difference";
    for (auto [x, y] : {std::pair{0, 0}, std::pair{W - 1, 0}, std::pair{0, H - 1}, std::pair{W - 1, H - 1},
                        std::pair{W / 2, 0}, std::pair{0, H / 2}}) {
      TARGB pixel = reinterpret_cast<const TARGB*>(skipped->Row(y))[x] & 0xFFFFFF;
      EXPECT_NE(pixel, 0xFF00FFu) << x << "," << y;
    }
    slide->SkipsHiddenLayers = true;
  }
};

TEST_F(kvQivSlideCoverGL, HiddenLayersLeftUndrawnChangeNoPixel) {
  TTempFolder folder;
  // Smooth gradients with soft waves, shown at twice their size.
  TPngSpec photo;
  photo.Width = W / 2;
  photo.Height = H / 2;
  photo.Pixel = [](int x, int y) {
    uint32_t r = uint32_t(255 * x / (W / 2 - 1)), g = uint32_t(255 * y / (H / 2 - 1));
    uint32_t b = uint32_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
    return r << 16 | g << 8 | b;
  };
  TBytes png = EncodePng(photo);
  std::ofstream(folder.HostPath() / "photo.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  TRef<TFileSource> source = New<TFolderSource>(folder.Path());
  TRef<TFileAccessor> accessor = New<TFileAccessor>(source.get());
  // The slide at the view's size, and smaller, magnified over it as the
  // engine places a slide.
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(testing::Message() << "magnified " << scale << " times");
    TSlideRig rig(accessor.get(), &ShowFactory);
    const float w = W / scale, h = H / scale;
    rig.Slide->SetSourceSize(w, h);
    // A box under the photo, as a hidden layer.
    rig.Load(Obj("Box", "b", "Size=400,300\r\nColor1=#00FF00\r\n", KeyPoint("Time=0\r\n")) +
             Obj("Image", "p", "ImageName=photo.png\r\nFitMode=Cover\r\n", KeyPoint("Time=0\r\n")));
    rig.Slide->SetBackgroundStyle(0);
    rig.Slide->SetBackgroundColor1(TFColor{0, 0, 255});
    rig.Slide->UpdateAtTime(0, true);
    rig.Slide->CreateResources(Drawer.get());
    Params.LogicalSize = TFloatPoint{w, h};
    Params.Origin = TFloatPoint{(W - w) / 2, (H - h) / 2};
    Drawer->Screen->SetViewParams(Params);
    ASSERT_EQ(rig.Slide->TopCoveringChild(Params, Drawer.get()), 1) << "the photo hides the view";

    ExpectLayersLeftUndrawnChangeNoPixel(rig.Slide.get());
  }
}

// A clip that fills the view hides the slide's background and the layers
// under it just as a photo does, once it has a frame to draw.
TEST_F(kvQivSlideCoverGL, AClipFillingTheViewHidesTheLayersUnderIt) {
  TRef<TFileAccessor> accessor = CreateRealFileAccessor();
  TSlideRig rig(accessor.get(), ObjectKindFactory);
  rig.Slide->SetSourceSize(W, H);
  std::string clip = "C:";
  for (char c : std::string(OSTREL_MEDIA_FIXTURES) + "/clip720.mp4") clip += c == '/' ? '\\' : c;
  rig.Load(Obj("Box", "b", "Size=400,300\r\nColor1=#00FF00\r\n", KeyPoint("Time=0\r\n")) +
           Obj("Video", "v", "FileName=" + clip + "\r\nDuration=2000\r\nFitMode=Cover\r\n", KeyPoint("Time=0\r\n")));
  rig.Slide->SetBackgroundStyle(0);
  rig.Slide->SetBackgroundColor1(TFColor{0, 0, 255});
  rig.Slide->UpdateAtTime(0, true);
  rig.Slide->CreateResources(Drawer.get());
  Params.LogicalSize = TFloatPoint{float(W), float(H)};
  Params.Origin = TFloatPoint{0, 0};
  Drawer->Screen->SetViewParams(Params);
  EXPECT_EQ(rig.Slide->TopCoveringChild(Params, Drawer.get()), -1) << "no frame decoded yet";
  rig.Slide->Preload(Drawer.get(), 0);
  // The clip's worker decodes its first frame meanwhile.
  for (int32_t i = 0; i < 10000 && rig.Slide->GetPreloadState(Drawer.get(), 0) == psNotReady; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(rig.Slide->TopCoveringChild(Params, Drawer.get()), 1) << "the clip hides the view";
  ExpectLayersLeftUndrawnChangeNoPixel(rig.Slide.get());
}

}  // namespace
