// A 6000 x 4000 photo zooming from 100 to 130 % of the full-HD frame it
// fills, as a slide's Ken Burns move draws it, composed on the OpenGL
// back-end (Mesa, headless): the time of a frame, each a step further over
// 30 steps. Its level of 3000 x 2000 is drawn at 0.54 to 0.70 of its size,
// between two mip levels. The argument picks how such a picture is read
// (TFinerLevelRoad): 0 the finer level through the 1-2-1 filter as the
// texture's only level (the player's), 1 the same reads through the mip
// filter (as the filter was first made), 2 trilinear (before the filter).
// Run the roads interleaved (--benchmark_enable_random_interleaving) to
// compare them under the same load. The label gives llvmpipe's threads.
#include <benchmark/benchmark.h>

#include "imaging/kvColors.h"
#include "imaging/kvImage.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLSampling.h"
#include "tests/bench/BenchGL.h"
#include "tests/support/FunctionItem.h"
#include "tests/support/PhotoPattern.h"

namespace {

constexpr int32_t ZoomFrameWidth = 1920, ZoomFrameHeight = 1080;
constexpr int32_t ZoomPhotoWidth = 6000, ZoomPhotoHeight = 4000;
constexpr int32_t ZoomSteps = 30;

TSysBitmap* ZoomPhotoBitmap() {
  static TRef<TSysBitmap> photo = MakePhotoPattern(ZoomPhotoWidth, ZoomPhotoHeight);
  return photo.get();
}

void ZoomPhoto(benchmark::State& state) {
  SetFinerLevelRoad(TFinerLevelRoad(state.range(0)));
  {
    TBenchGL bench;
    bench.OpenComposer(ZoomFrameWidth, ZoomFrameHeight);
    if (!bench.Drawer) {
      SetFinerLevelRoad(TFinerLevelRoad::BaseLevel);
      return state.SkipWithError("no OpenGL");
    }
    TRef<TImage> picture = SysImageFromBitmap(ZoomPhotoBitmap(), false, u"photo.jpg");
    const float fitted = float(ZoomFrameHeight) / ZoomPhotoHeight;
    int32_t step = 0;
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      const float scale = fitted * (1.0f + 0.3f * float(step) / (ZoomSteps - 1));
      const float w = ZoomPhotoWidth * scale, h = ZoomPhotoHeight * scale;
      d->ClearRect(MakeARGB(0, 0, 0, 255), TRect{0, 0, ZoomFrameWidth, ZoomFrameHeight});
      TImageDrawParams params;
      // The level a slide takes for the picture at its largest.
      params.Level = MipLevelForSize(TPoint{ZoomPhotoWidth, ZoomPhotoHeight}, int32_t(fitted * 1.3f * ZoomPhotoWidth),
                                     int32_t(fitted * 1.3f * ZoomPhotoHeight));
      d->DrawImage(picture.get(), T3DPoint{(ZoomFrameWidth - w) / 2, (ZoomFrameHeight - h) / 2, 0}, TFloatPoint{0, 0},
                   T3DPoint{scale, 0, 0}, T3DPoint{0, scale, 0}, params);
    });
    // The first frame uploads the picture.
    bench.Drawer->DrawItemAt(root.get(), bench.Params);
    glFinish();
    for (auto _ : state) {
      step = (step + 1) % ZoomSteps;
      bench.Drawer->DrawItemAt(root.get(), bench.Params);
      glFinish();
    }
    state.SetLabel(LlvmpipeThreadLabel());
  }
  SetFinerLevelRoad(TFinerLevelRoad::BaseLevel);
}
BENCHMARK(ZoomPhoto)->ArgName("road")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
