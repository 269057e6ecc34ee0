// A clip on a slide drawn by the OpenGL back-end (llvmpipe): its first
// frame is decoded on the extractor's worker and reaches the device while
// the player rests before the slide starts, not in the slide's first draw.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/kvFrameWork.h"
#include "media/FFMpegDll2.h"
#include "media/QivVideoObject.h"
#include "tests/show/model/QivObjectTestUtils.h"
#include "tests/support/OffscreenDrawerTest.h"

namespace {

constexpr int32_t W = 320, H = 240;

std::string SystemPath(const std::string& path) {
  std::string result = "C:";
  for (char c : path) result += c == '/' ? '\\' : c;
  return result;
}

class QivVideoObjectGL : public OffscreenDrawerTest {
 protected:
  QivVideoObjectGL() : OffscreenDrawerTest(W, H) {}
  // A slide of the 720p fixture clip at time 0, its resources made and its
  // first frames asked for.
  void LoadClip(TSlideRig& rig, TQivVideo*& video) {
    rig.Slide->SetSourceSize(W, H);
    rig.Load(Obj("Video", "v",
                 "FileName=" + SystemPath(std::string(OSTREL_MEDIA_FIXTURES) + "/clip720.mp4") +
                     "\r\nDuration=2000\r\n"));
    video = dynamic_cast<TQivVideo*>(rig.Slide->GetChild(0));
    ASSERT_TRUE(video && video->GetWrapper() && video->GetWrapper()->GetExtractor());
    rig.Slide->UpdateAtTime(0, true);
    rig.Slide->CreateResources(Drawer.get());
    rig.Slide->Preload(Drawer.get(), 0);
  }
};

// The pump hands its rests to UploadAhead; once the worker has decoded the
// frames it reads ahead, those rests send them, and the slide's first draw
// (which does not wait for the decoder) shows frame 0 and uploads nothing.
TEST_F(QivVideoObjectGL, TheFirstDrawFindsTheFirstFrameOnTheDevice) {
  ASSERT_TRUE(InitFFmpeg());
  TSlideRig rig(nullptr, ObjectKindFactory);
  TQivVideo* video = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadClip(rig, video));
  TQivVideoExtractor* extractor = video->GetWrapper()->GetExtractor();
  // Frame 0 and the frames read after it fill every image.
  auto settled = [&] {
    for (int32_t f = 0; f < TExtractorWrapper::FrameImages; ++f)
      if (extractor->IndexOfFrame(f) < 0) return false;
    return true;
  };
  for (int32_t i = 0; i < 10000 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(settled());
  int32_t rests = 0;
  while (Screen->UploadAhead(2 << 20)) ASSERT_LT(++rests, 100) << "the uploads never end";
  const int64_t before = MainThreadWork().Counts().BytesUploaded;
  TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) { d->DrawItemAt(rig.Slide.get(), Params); });
  ASSERT_TRUE(Compose(root.get()));
  ASSERT_TRUE(video->GetHeldFrame().Image);
  EXPECT_EQ(video->GetHeldFrame().Held, 0);
  EXPECT_EQ(MainThreadWork().Counts().BytesUploaded - before, 0) << "the first draw sent the frame";
  video->PrepareFrame();
}

// The engine draws a slide unseen ahead of its change (a corner of each
// target, only for the driver's code): after that, the clip's first seen
// frame builds no program and draws in no drawing state new to the
// process, which on llvmpipe cost that frame about 24 ms.
TEST_F(QivVideoObjectGL, AfterAnUnseenDrawTheFirstFrameBuildsNothing) {
  ASSERT_TRUE(InitFFmpeg());
  TSlideRig rig(nullptr, ObjectKindFactory);
  TQivVideo* video = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadClip(rig, video));
  TQivVideoExtractor* extractor = video->GetWrapper()->GetExtractor();
  for (int32_t i = 0; i < 10000 && extractor->IndexOfFrame(0) < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(extractor->IndexOfFrame(0), 0);
  TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) { d->DrawItemAt(rig.Slide.get(), Params); });
  Drawer->DrawFrame(root.get(), Params, TFramePurpose::CodeOnly);
  video->PrepareFrame();
  const TFrameWorkCounts before = MainThreadWork().Counts();
  ASSERT_TRUE(Drawer->DrawFrame(root.get(), Params, TFramePurpose::Captured));
  const TFrameWorkCounts after = MainThreadWork().Counts();
  ASSERT_TRUE(video->GetHeldFrame().Image);
  EXPECT_EQ(video->GetHeldFrame().Held, 0);
  EXPECT_EQ(after.ProgramsBuilt - before.ProgramsBuilt, 0) << "the first frame built a program";
  EXPECT_EQ(after.StatesFirstDrawn - before.StatesFirstDrawn, 0) << "the first frame drew in a new state";
  video->PrepareFrame();
}

}  // namespace
