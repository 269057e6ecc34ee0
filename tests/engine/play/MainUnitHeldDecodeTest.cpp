// A picture whose decode a worker holds (a hostile file's two minutes, a
// large photo's seconds) while its slide is drawn: the frames go on, the
// picture's texture is made again from the level it has, and Escape ends
// the show within a second. The picture's loader is a stand-in registered
// for ".gated" whose level 0 decode waits until the test lets it go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/kvApplication.h"
#include "engine/MainUnit.h"
#include "engine/kvBmpWriter.h"
#include "imaging/SysImage.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winWndAPI.h"
#include "render3d/Dev3DTexStore.h"
#include "tests/engine/play/PlayTestUtils.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/GatedLevelStore.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/support/TempFolder.h"

namespace {

TRef<TGatedLevelStore>& HeldPicture() {
  static TRef<TGatedLevelStore> store;
  return store;
}

// Any bytes: the picture is 2560 x 1440, drawn at its half in the window.
TRef<TBitmapStore> LoadHeldPicture(TStream*, const UnicodeString& name, bool, const TLoadParams&) {
  if (!HeldPicture()) HeldPicture() = New<TGatedLevelStore>(TPoint{2560, 1440}, PixelFormatR8G8B8, name);
  return HeldPicture();
}

// The held picture as the first slide's background in a 640 x 360 window,
// the second slide dissolving in over it from 1 s to 9 s: every frame
// draws it.
std::string HeldProject() {
  return "[Main]\r\nQivVersion=5.0.1\r\nopt_scr_full=0\r\nopt_scr_width=640\r\nopt_scr_height=360\r\n"
         "opt_withoutborder=0\r\nopt_repeat=close\r\nopt_pausewheninactive=0\r\n"
         "object TheEffect:AnEffect\r\ntime=8000\r\nobject dissolve:dissolve\r\nstdidx=2\r\nchecked=1\r\nend\r\nend\r\n"
         "[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=1000\r\nopt_synchpos2=12000\r\n"
         "[Slide1]\r\nbstyle=2\r\nbfn=p.gated\r\nbsize=100\r\n"
         "[Slide2]\r\nbstyle=2\r\nbfn=blue.bmp\r\nbsize=100\r\n"
         "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=8000\r\nend\r\n";
}

// Lets every texture of the store go, as room given back for others does.
int32_t DropTextures(TBitmapStore* store) {
  TTexStore* textures = TBitmapStore::FindTag<TTexStore>(store);
  if (!textures) return 0;
  std::vector<std::pair<TTextureManager6*, TTexKey>> items;
  {
    std::lock_guard guard(textures->Lock);
    for (const TRef<TTexItem>& head : textures->Buckets)
      for (TTexItem* item = head.get(); item; item = item->Next.get()) items.emplace_back(item->Manager, item->Key);
  }
  for (const auto& [manager, key] : items) textures->Remove(manager, key);
  return int32_t(items.size());
}

class MainUnitHeldDecode : public TMainFormTest {
 protected:
  void SetUp() override {
    if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
    TRef<TSysBitmap> blue = NewSysBitmap(16, 9, PixelFormatA8R8G8B8);
    FillSysBitmapRect(blue.get(), TRect{0, 0, 16, 9}, MakeARGB(0, 0, 255, 255));
    ASSERT_TRUE(WriteBmpFile(blue.get(), Temp / u"blue.bmp"));
    std::filesystem::path show = Temp.HostPath() / "held.qivshow";
    WriteTestContainer(show, {"--entry", "Project.qiv", "0", HeldProject(), "--entry", "p.gated", "0", "held",
                              "--entry-file", "blue.bmp", "0", (Temp.HostPath() / "blue.bmp").string()});
    ASSERT_TRUE(MakeForm(u"ostrel -exename \"" + StdUtf8ToUnicode(show.string()) + u"\""));
    RegisterImageLoader(&LoadHeldPicture, {u".gated"});
  }
  TTempFolder Temp;
};

TEST_F(MainUnitHeldDecode, FramesGoOnAndEscapeEndsTheShow) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  auto* host = dynamic_cast<THostWindowSystem*>(&WindowSystem());
  ASSERT_TRUE(host);
  std::thread decoder;
  std::atomic<bool> ended{false};
  std::atomic<int64_t> escapedAt{0};
  TClock::time_point heldAt{}, lastTick{};
  int32_t dropped = 0, ticksHeld = 0;
  int64_t longestTickMs = 0;
  bool remade = false;
  AfterEachTick(viewer, [&] {
    const TClock::time_point now = TClock::now();
    TGatedLevelStore* store = HeldPicture().get();
    if (heldAt == TClock::time_point{}) {
      if (!store || viewer->Time < 2000) return;
      // A worker decodes the picture's level 0 and holds there; its
      // texture goes, so that the next frames ask for the level drawn.
      store->GatedLevel = 0;
      decoder = std::thread([store] { store->GetMipLevel(0, nullptr, nullptr); });
      if (!store->Started->WaitFor(10000)) ADD_FAILURE() << "the decode did not start";
      dropped = DropTextures(store);
      for (const TRootItem::TSlot& slot : viewer->Engine->GetRootItem().Slots)
        if (slot.Item && slot.IsSlide) slot.Item->ContentChanged = 1;
      heldAt = lastTick = TClock::now();
      return;
    }
    if (escapedAt != 0) return;
    ++ticksHeld;
    longestTickMs =
        std::max<int64_t>(longestTickMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick).count());
    lastTick = now;
    if (TTexStore* textures = TBitmapStore::FindTag<TTexStore>(store)) remade = remade || textures->ItemCount() > 0;
    // The slides are drawn anew each frame, as a slide that moves is: a
    // picture kept of the first one would hold its old pixels.
    for (const TRootItem::TSlot& slot : viewer->Engine->GetRootItem().Slots)
      if (slot.Item && slot.IsSlide) slot.Item->ContentChanged = 1;
    if (now - heldAt < std::chrono::milliseconds(1500)) return;
    escapedAt = now.time_since_epoch().count();
    host->InjectKey(27, true);
    host->InjectKey(27, false);
  });
  // A show still going 8 s after the Escape lets the decode go and ends;
  // the test fails on the time.
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (escapedAt == 0) i = std::min(i, 1200);
    }
    if (HeldPicture()) HeldPicture()->Gate->Signal();
    if (!ended) WindowSystem().PostThreadMessage(MainThreadId(), WM_QUIT, 0, 0);
  });
  Play();
  const TClock::time_point endedAt = TClock::now();
  ended = true;
  watchdog.join();
  ASSERT_TRUE(HeldPicture());
  HeldPicture()->Gate->Signal();
  if (decoder.joinable()) decoder.join();
  ASSERT_NE(escapedAt.load(), 0) << "the show ended before the Escape";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(endedAt.time_since_epoch() -
                                                                        TClock::duration(escapedAt.load()))
                      .count();
  std::printf(
      "[ held ] %d textures dropped; %d ticks in 1.5 s of the held decode, the longest %lld ms; ended %lld ms "
      "after the Escape\n",
      dropped, ticksHeld, static_cast<long long>(longestTickMs), static_cast<long long>(ms));
  EXPECT_GT(dropped, 0) << "the picture had a texture";
  EXPECT_TRUE(remade) << "a frame made its texture again from the level it has";
  EXPECT_GE(ticksHeld, 10 / SanitizerSlowdown) << "the frames went on";
  EXPECT_LT(longestTickMs, 500 * SanitizerSlowdown);
  EXPECT_LT(ms, 1000 * SanitizerSlowdown);
  EXPECT_EQ(HeldPicture()->Decodes.load(), 2) << "level 1 for the slide, level 0 held";
  EXPECT_EQ(RunTimeExitCode, 0);
}

}  // namespace
