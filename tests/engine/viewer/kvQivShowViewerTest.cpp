#include "engine/kvQivShowViewer.h"

#include <gtest/gtest.h>

#include "engine/MainUnit.h"
#include "tests/engine/EngineTestAccess.h"
#include "tests/ui/FormTestUtils.h"
#include "ui/kvFormServices.h"

TEST(kvQivShowViewer, PlacementTarget) {
  std::vector<TPlacementMonitor> two = {{{0, 0, 1280, 720}, true}, {{1280, 0, 3200, 1080}, false}};
  EXPECT_EQ(ChoosePlacementTarget(two, false, u"2"), (TRect{1280, 0, 3200, 1080}));
  EXPECT_EQ(ChoosePlacementTarget(two, false, u"1"), (TRect{0, 0, 1280, 720}));
  for (const char16_t* number : {u"3", u"0", u"-1", u"x", u""})
    EXPECT_EQ(ChoosePlacementTarget(two, false, number), (TRect{0, 0, 1280, 720}));  // the primary
  EXPECT_EQ(ChoosePlacementTarget(two, true, u"1"), (TRect{0, 0, 3200, 1080}));
  std::vector<TPlacementMonitor> noPrimary = {{{0, 0, 800, 600}, false}, {{800, 0, 1600, 600}, false}};
  EXPECT_EQ(ChoosePlacementTarget(noPrimary, false, u""), (TRect{0, 0, 800, 600}));
}

TEST(kvQivShowViewer, WindowPlacement) {
  const TRect monitor{0, 0, 1280, 720};
  // With border on a smaller monitor: scaled to its height, the border unscaled, centred.
  TRect r = PlaceShowWindow(monitor, 1024, 768, pmWindowWithBorder, {16, 39});
  EXPECT_EQ(r.Height(), 720);
  EXPECT_EQ(r.Width(), 908 + 16);  // 1024 x (720 - 39) / 768, plus the border
  EXPECT_EQ(r.Left, (1280 - r.Width()) / 2);
  EXPECT_EQ(r.Top, 0);
  // Fits: centred at its size; the border counts only with mode 1.
  EXPECT_EQ(PlaceShowWindow(monitor, 640, 360, pmWindowWithBorder, {10, 30}), (TRect{315, 165, 965, 555}));
  EXPECT_EQ(PlaceShowWindow(monitor, 640, 360, pmWindowWithoutBorder, {10, 30}), (TRect{320, 180, 960, 540}));
  // Full screen covers the target, here a second monitor.
  EXPECT_EQ(PlaceShowWindow({1280, 0, 3200, 1080}, 640, 360, pmFullScreen, {10, 30}), (TRect{1280, 0, 3200, 1080}));
  // Damaged sizes: 640 x 480 instead of a division by zero.
  EXPECT_EQ(PlaceShowWindow(monitor, 0, 360, pmWindowWithoutBorder, {}), (TRect{320, 120, 960, 600}));
  EXPECT_EQ(PlaceShowWindow(monitor, 800, -5, pmWindowWithBorder, {}), (TRect{320, 120, 960, 600}));
}

namespace {
std::vector<TScreenArea> TwoMonitors() {
  return {{{0, 0, 1280, 720}, {0, 0, 1280, 680}, true}, {{1280, 0, 3200, 1080}, {1280, 0, 3200, 1080}, false}};
}

class kvQivShowViewerPlacement : public TFormTest {
 protected:
  void SetUp() override {
    TFormTest::SetUp();
    SavedSource = ScreenAreasSource;
    ScreenAreasSource = &TwoMonitors;
    Services = CreateFormServices(1, false);
  }
  void TearDown() override {
    SetProgramCommandLine(nullptr);
    ScreenAreasSource = SavedSource;
    Services.reset();
    TFormTest::TearDown();
  }
  TScreenAreasSource SavedSource = nullptr;
  TRef<TFormServices> Services;
};

TEST_F(kvQivShowViewerPlacement, WindowOnTheMonitorOfTheDisplaySwitch) {
  struct {
    const char16_t* CommandLine;
    TRect Bounds;
  } cases[] = {
      {u"-display 2", {1920, 360, 2560, 720}},
      {u"-DISPLAY 3", {320, 180, 960, 540}},  // no third monitor: the primary
      {u"", {320, 180, 960, 540}},
  };
  for (const auto& c : cases) {
    SetProgramCommandLine(New<TPlayerCommandLine>(c.CommandLine).get());
    PlaceShowForm(Services.get(), GetPlacementSwitches(), 640, 360, pmWindowWithBorder);
    EXPECT_EQ(Services->GetBounds(), c.Bounds);
    EXPECT_FALSE(Services->IsFullScreen());
  }
}

TEST_F(kvQivShowViewerPlacement, FullScreenCoversTheChosenMonitor) {
  SetProgramCommandLine(New<TPlayerCommandLine>(u"-display 2").get());
  PlaceShowForm(Services.get(), GetPlacementSwitches(), 1920, 1080, pmFullScreen);
  EXPECT_TRUE(Services->IsFullScreen());
  EXPECT_EQ(Services->GetBounds(), (TRect{1280, 0, 3200, 1080}));
}

class kvQivShowViewerRequests : public TFormTest {
 protected:
  void SetUp() override {
    TFormTest::SetUp();
    Services = CreateFormServices(1, false);
  }
  void TearDown() override {
    Services.reset();
    TFormTest::TearDown();
  }
  TRef<TFormServices> Services;
};

// Print, help and closing a dialog queue in the engine's own list, which
// its frame step drains; none of them goes back to the owner as an event.
TEST_F(kvQivShowViewerRequests, RequestsQueueInTheEngine) {
  TRef<TQivShowViewer> viewer = New<TQivShowViewer>(Services->RootControl);
  viewer->Engine = New<TQivEngine>(App.get(), nullptr, true, false);
  std::vector<int32_t> requests, events;
  viewer->Engine->GetEvents()->InvokeHook = [&](TRefObject*, int32_t id, TRefObject*, bool& handled) {
    requests.push_back(id);
    handled = true;
  };
  viewer->Engine->OnOtherEvent = [&](TCustomQivEngine*, TQivEventData* data) { events.push_back(data->Id); };
  viewer->Print();
  viewer->ShowHelp();
  viewer->CloseDialog();
  viewer->Engine->GetEvents()->ProcessMessages();
  App->ProcessMessages();
  EXPECT_EQ(requests, (std::vector<int32_t>{qrCaptureFrame, qrShowHelp, qrCloseDialog}));
  EXPECT_TRUE(events.empty());
  viewer.reset();
}

// The pointer's poll stops while it rests, so the owner hears from the
// frame step when what lies under the pointer changed, once per change.
TEST_F(kvQivShowViewerRequests, AFrameStepTellsTheOwnerWhenTheHoverChanged) {
  TRef<TQivShowViewer> viewer = New<TQivShowViewer>(Services->RootControl);
  viewer->Engine = New<TQivEngine>(App.get(), nullptr, true, false);
  int changes = 0;
  viewer->OnHoverChanged = [&] { ++changes; };
  viewer->Tick();
  EXPECT_EQ(changes, 0) << "nothing under the pointer, as before";
  TEngineTestAccess::SetHover(viewer->Engine.get(), true, u"TQivButton");
  viewer->Tick();
  viewer->Tick();
  EXPECT_EQ(changes, 1) << "one call per change";
  TEngineTestAccess::SetHover(viewer->Engine.get(), true, u"TQivImage");
  viewer->Tick();
  EXPECT_EQ(changes, 2) << "another object under the pointer";
  viewer.reset();
}

}  // namespace
