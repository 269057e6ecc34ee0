// A video's colours as the screen shows them: ffmpeg's SMPTE colour bars
// made into H.264 clips of BT.601 and BT.709 in limited range and of
// BT.709 in full range (tests/fixtures/make-media-fixtures.sh), decoded by
// the player's FFmpeg source and drawn by its frame composer on the OpenGL
// back-end (llvmpipe). Each of the seven bars must come out in its own
// colour: a clip converted with another stream's matrix or range shows
// bars some 10 to 40 levels off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/sxStringUtils.h"
#include "media/FFMpegDll2.h"
#include "media/QivVideoObject.h"
#include "tests/show/model/QivObjectTestUtils.h"
#include "tests/support/OffscreenDrawerTest.h"

namespace {

constexpr int32_t W = 320, H = 240;

// The 75 % bars of the top two thirds, left to right.
constexpr TFColor BarColours[7] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                   {191, 0, 191},   {0, 0, 191},   {191, 0, 0}};  // B, G, R

std::string SystemPath(const std::string& path) {
  std::string result = "C:";
  for (char c : path) result += c == '/' ? '\\' : c;
  return result;
}

class VideoColoursGL : public OffscreenDrawerTest {
 protected:
  VideoColoursGL() : OffscreenDrawerTest(W, H) {}
};

TEST_F(VideoColoursGL, BarsKeepTheirColoursInEveryMatrixAndRange) {
  ASSERT_TRUE(InitFFmpeg());
  for (const char* clip : {"bars601.mp4", "bars709.mp4", "bars709full.mp4"}) {
    SCOPED_TRACE(clip);
    TSlideRig rig(nullptr, ObjectKindFactory);
    rig.Slide->SetSourceSize(W, H);
    rig.Load(Obj("Video", "v",
                 "FileName=" + SystemPath(std::string(OSTREL_MEDIA_FIXTURES) + "/" + clip) +
                     "\r\nDuration=200\r\nAntialiased=0\r\n"));
    auto* video = dynamic_cast<TQivVideo*>(rig.Slide->GetChild(0));
    ASSERT_TRUE(video && video->GetWrapper() && video->GetWrapper()->GetExtractor());
    rig.Slide->UpdateAtTime(0, true);
    rig.Slide->CreateResources(Drawer.get());
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) { d->DrawItemAt(rig.Slide.get(), Params); });
    TRef<TSysBitmap> frame = Compose(root.get());
    ASSERT_TRUE(frame);
    for (int32_t k = 0; k < 7; ++k) {
      const int32_t x = (2 * k + 1) * W / 14;
      const TFColorA got = frame->Rows32(H / 4)[x];
      const TFColor& want = BarColours[k];
      const int32_t off = std::max({std::abs(got.R - want.R), std::abs(got.G - want.G), std::abs(got.B - want.B)});
      EXPECT_LE(off, 6) << "bar " << k << " is " << int(got.R) << "," << int(got.G) << "," << int(got.B)
                        << ", not " << int(want.R) << "," << int(want.G) << "," << int(want.B);
    }
    video->PrepareFrame();
  }
}

}  // namespace
