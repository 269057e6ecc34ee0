/*
 * Tests the form services layer against a fake: default bounds and placement across monitors,
 * centring, position and size, finding services from any control through a tag on the root
 * control, modal and popup-menu blocking, the main-form close action, creation through the global
 * factory, and form components that fill their owner. The fixture swaps the global
 * ScreenAreasSource for two monitors and makes one TFakeServices of kind 1. It restores the source
 * only after releasing those services. Tests that build frames detach the root from the services,
 * release the frames, then call FreeDeferredHandlers.
 */
#include "ui/kvFormServices.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/sxExceptions.h"
#include "tests/support/FakeFrameDevice.h"
#include "tests/ui/FakeFormServices.h"
#include "ui/kvControlStyles.h"

namespace {

// Counts its own end.
class TCountedMenu : public TRefObject {
 public:
  void Create(int* freed) {
    TRefObject::Create();
    Freed = freed;
  }
  int* Freed = nullptr;

 protected:
  // Dispose raises the counter the menu was created with, so a test sees exactly when its last
  // reference went; Create must have run first, since Freed is dereferenced without a check.
  void Dispose() override {
    ++*Freed;
    TRefObject::Dispose();
  }
};

// Two monitors side by side; the second is smaller and not primary.
std::vector<TScreenArea> TwoMonitors() {
  // Each entry holds two rects and a primary flag; the second rect is the work area forms are kept
  // in, which is why results on the primary stop at a bottom of 1040 rather than 1080. The second
  // monitor spans x 1920 to 3200.
  return {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, false}};
}
std::vector<TScreenArea> OneSmallMonitor() { return {{{0, 0, 1366, 768}, {0, 0, 1366, 728}, true}}; }

class kvFormServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // ScreenAreasSource is a global, so it is saved here and restored in TearDown after Services
    // is released; each test starts on the two monitors.
    SavedSource = ScreenAreasSource;
    ScreenAreasSource = &TwoMonitors;
    Services = New<TFakeServices>(1);
  }
  void TearDown() override {
    Services.reset();
    ScreenAreasSource = SavedSource;
  }
  TScreenAreasSource SavedSource = nullptr;
  TRef<TFakeServices> Services;
};

TEST_F(kvFormServices, DefaultBoundsLeaveMarginsOfTheWorkArea) {
  Services->SetDefaultBounds();
  // The primary work area is 1920 by 1040: 15% of the width (288) is left on each side and 10% of
  // the height (104) above and below, giving 1344 by 832.
  EXPECT_EQ(Services->Bounds, (TRect{288, 104, 1632, 936}));
  ScreenAreasSource = &OneSmallMonitor;  // 204.9 and 72.8 round to the nearest
  Services->SetDefaultBounds();
  // On the 728-high work area the bottom is 728 - 73 = 655 and the right edge 1366 - 205 = 1161,
  // so the margins match on both sides.
  EXPECT_EQ(Services->Bounds, (TRect{205, 73, 1161, 655}));
}

// The monitor chosen is the one the form overlaps most, the first in the list winning ties. The
// form is shifted inside that work area just far enough, or centred on it when centring is asked
// and it had to move: 3000..3400 shifts to 2800..3200, or centred lands at 1920 + (1280 - 400) / 2
// = 2360 and (1024 - 300) / 2 = 362. A form wider than the area is centred on it, (1920 - 3600) /
// 2 = -840; one on no monitor is centred on the primary.
TEST_F(kvFormServices, EnsureOnScreenPlacesTheFormOnTheMonitorItOverlapsMost) {
  struct {
    const char* Name;
    TRect Bounds;
    bool Center;
    TRect Expected;
  } cases[] = {
      {"wholly on the primary", {100, 100, 500, 500}, false, {100, 100, 500, 500}},
      {"wholly on the second", {2000, 100, 2400, 400}, false, {2000, 100, 2400, 400}},
      {"wholly on a monitor, centring asked", {2000, 100, 2400, 400}, true, {2000, 100, 2400, 400}},
      {"past the right edge", {3000, 100, 3400, 400}, false, {2800, 100, 3200, 400}},
      {"past the right edge, centred", {3000, 100, 3400, 400}, true, {2360, 100 + 262, 2760, 400 + 262}},
      {"mostly on the primary", {1700, 100, 2000, 400}, false, {1620, 100, 1920, 400}},
      {"an equal overlap keeps the first", {1820, 100, 2020, 400}, false, {1720, 100, 1920, 400}},
      {"above and left of the primary", {-50, -20, 350, 280}, false, {0, 0, 400, 300}},
      {"below the work area", {100, 1000, 500, 1300}, false, {100, 740, 500, 1040}},
      {"wider than every work area", {-100, 100, 3500, 500}, false, {-840, 100, 2760, 500}},
      {"on no monitor", {5000, 5000, 5400, 5300}, false, {760, 370, 1160, 670}},
  };
  for (const auto& c : cases) {
    Services->Bounds = c.Bounds;
    Services->EnsureOnScreen(c.Center);
    EXPECT_EQ(Services->Bounds, c.Expected) << c.Name;
  }
}

TEST_F(kvFormServices, AFormWhollyOnAMonitorIsLeftAlone) {
  Services->Bounds = {2000, 100, 2400, 400};
  Services->EnsureOnScreen(false);
  // SetCount counts writes of the bounds in the fake, so a form already inside a work area causes
  // none at all.
  EXPECT_EQ(Services->SetCount, 0);
}

TEST_F(kvFormServices, CenterInRectKeepsTheSizeAndAnEmptyRectMeansTheScreen) {
  Services->Bounds = {0, 0, 400, 300};
  Services->CenterInRect({});
  // An empty rect means the primary work area: (1920 - 400) / 2 = 760 and (1040 - 300) / 2 = 370.
  EXPECT_EQ(Services->Bounds, (TRect{760, 370, 1160, 670}));
  Services->Bounds = {0, 0, 10, 10};
  Services->CenterInRect({-101, 0, 0, 101});  // halves truncate toward zero
  // The centre is (left + right) / 2, so -101 / 2 = -50 and 101 / 2 = 50; minus half the 10 by 10
  // size gives -55 and 45.
  EXPECT_EQ(Services->Bounds, (TRect{-55, 45, -45, 55}));
}

TEST_F(kvFormServices, PositionSizeAndClientSize) {
  Services->Bounds = {10, 20, 110, 220};
  Services->SetPosition(50, 60);
  EXPECT_EQ(Services->Bounds, (TRect{50, 60, 150, 260}));
  Services->SetSize(30, 40);
  EXPECT_EQ(Services->Bounds, (TRect{50, 60, 80, 100}));
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>();
  TRef<TFrameControl> root = New<TFrameControl>(CreateRootFrame(device.get()).Detach());
  root->SetSize(20, 30);
  Services->SetRootControl(root.get());
  Services->SetClientSize(120, 130);  // the frame around the client is kept
  // The root is 20 by 30 inside bounds of 30 by 40, a frame of 10 each way, so a client of 120 by
  // 130 becomes 130 by 140 from (50, 60).
  EXPECT_EQ(Services->Bounds, (TRect{50, 60, 180, 200}));
  // The root is detached from the services before it is released, and deferred handlers are freed
  // last; the other frame tests here keep the same order.
  Services->SetRootControl(nullptr);
  root.reset();
  FreeDeferredHandlers();
}

TEST_F(kvFormServices, ControlsFindTheirServicesThroughTheRootTag) {
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>();
  TRef<TFrameControl> root = New<TFrameControl>(CreateRootFrame(device.get()).Detach());
  TRef<TFrameControl> child = New<TFrameControl>(root->CreateChildFrame());
  // Before SetRootControl the root carries no tag, so a lookup from the child finds nothing, as
  // does one from null.
  EXPECT_EQ(GetFormServices(child.get()), nullptr);
  EXPECT_EQ(GetFormServices(nullptr), nullptr);
  Services->SetRootControl(root.get());
  EXPECT_EQ(GetFormServices(child.get()), Services.get());
  TRef<TFakeFrameDevice> otherDevice = New<TFakeFrameDevice>();
  TRef<TFrameControl> otherRoot = New<TFrameControl>(CreateRootFrame(otherDevice.get()).Detach());
  Services->SetRootControl(otherRoot.get());
  // Moving to another root takes the tag off the first one entirely, as the zero tag count
  // confirms, so its child no longer finds these services.
  EXPECT_EQ(GetFormServices(child.get()), nullptr);
  EXPECT_EQ(GetFormServices(otherRoot.get()), Services.get());
  EXPECT_EQ(root->GetTags()->Count(), 0);
  Services->SetRootControl(nullptr);
  EXPECT_EQ(Services->RootTag, nullptr);
  EXPECT_EQ(GetFormServices(otherRoot.get()), nullptr);
  // Services that go first leave the tree without services.
  Services->SetRootControl(root.get());
  // Releasing the services while the root still lives leaves the child's lookup empty, so the tag
  // does not outlast them.
  Services.reset();
  EXPECT_EQ(GetFormServices(child.get()), nullptr);
  child.reset();
  root.reset();
  otherRoot.reset();
  FreeDeferredHandlers();
}

TEST_F(kvFormServices, ShowModalOverBlocksTheOwnerWhileItRuns) {
  TRef<TFakeServices> dialog = New<TFakeServices>(3);
  bool blockedDuring = false;
  dialog->OnShowModal = [&](TFormServices* owner) {
    // During the dialog's run the owner must report blocked and the dialog must name it as its
    // modal owner; both are undone on return.
    blockedDuring = owner->IsBlocked() && dialog->ModalOwner == owner;
    return 7;
  };
  EXPECT_EQ(ShowModalOver(dialog.get(), Services.get()), 7);
  EXPECT_TRUE(blockedDuring);
  EXPECT_FALSE(Services->IsBlocked());
  EXPECT_EQ(dialog->ModalOwner, nullptr);
  dialog->OnShowModal = [&](TFormServices* owner) -> int32_t {
    blockedDuring = owner->IsBlocked();
    throw Exception(u"dialog failed");
  };
  // A throwing dialog still unblocks the owner, brings its ModalCount back to zero and clears
  // ModalOwner before the exception reaches the caller.
  EXPECT_THROW(ShowModalOver(dialog.get(), Services.get()), Exception);
  EXPECT_TRUE(blockedDuring);
  EXPECT_FALSE(Services->IsBlocked());
  EXPECT_EQ(Services->ModalCount, 0);
  EXPECT_EQ(dialog->ModalOwner, nullptr);
}

TEST_F(kvFormServices, APendingPopupMenuBlocksToo) {
  int freed = 0;
  // The menu is handed over with Detach; with no menu services ShowPopupMenu returns false and
  // releases it, so freed becomes 1.
  EXPECT_FALSE(ShowPopupMenu(Services.get(), New<TCountedMenu>(&freed).Detach(), 5, 6, true));
  EXPECT_EQ(freed, 1);  // no menu services: the menu goes
  TRef<TCountedMenu> kept = New<TCountedMenu>(&freed);
  // With no services the menu is not released: freed stays 1 while kept still holds it.
  EXPECT_FALSE(ShowPopupMenu(nullptr, kept.get(), 5, 6, false));
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(ShowPopupMenu(Services.get(), nullptr, 5, 6, true));
  auto menus = New<TFakeMenus>();
  Services->Menus = menus;
  EXPECT_FALSE(Services->IsBlocked());
  // With menu services the menu is posted at the given point and keeps the form blocked while it
  // is pending.
  EXPECT_TRUE(ShowPopupMenu(Services.get(), New<TCountedMenu>(&freed).Detach(), 5, 6, true));
  EXPECT_EQ(menus->Posted, (TPoint{5, 6}));
  EXPECT_TRUE(Services->IsBlocked());
  menus->Menu.reset();  // it counts into this test's variable
  EXPECT_EQ(freed, 2);
}

TEST_F(kvFormServices, TheFirstServicesAreTheMainForms) {
  // Services (made by SetUp) is the first alive.
  EXPECT_EQ(Services->CloseAction, 1);
  // Only the first services alive get CloseAction 1; a second one made while the first lives gets
  // 0.
  TRef<TFakeServices> second = New<TFakeServices>(3);
  EXPECT_EQ(second->CloseAction, 0);
  bool told = false;
  struct THandler : TEventHandler {
    bool* Told;
    void HandleEvent(TRefObject*, uint32_t, void*) override { *Told = true; }
  };
  TRef<THandler> handler = New<THandler>();
  handler->Told = &told;
  second->Events->Subscribe(0, handler.get());
  // Releasing services notifies subscribers of event 0, which sets told.
  second.reset();
  EXPECT_TRUE(told);
  Services.reset();
  // Once the first services are gone, the next ones made take the main-form role again.
  EXPECT_EQ(New<TFakeServices>(1)->CloseAction, 1);
}

TRef<TFormServices> MadeServices;
TARGB MadeColor = 0;
// FakeFactory records the colour it was given and keeps the services it made, so the test can
// compare them with what CreateFormServices returns.
TRef<TFormServices> FakeFactory(int32_t kind, TARGB color) {
  MadeColor = color;
  MadeServices = New<TFakeServices>(kind);
  return MadeServices;
}
TRef<TFormServices> NilFactory(int32_t, TARGB) { return nullptr; }

TEST_F(kvFormServices, CreateFormServicesGoesThroughTheFactory) {
  TFormServicesFactory saved = FormServicesFactory;
  FormServicesFactory = &FakeFactory;
  // With true, CreateFormServices passes the kind and ramp colour 0 of the current theme to the
  // factory, then gives the new form the default bounds on the primary monitor.
  TRef<TFormServices> made = CreateFormServices(4, true);
  EXPECT_EQ(made, MadeServices);
  EXPECT_EQ(made->Kind, 4);
  EXPECT_EQ(MadeColor, GetStylesStore(CurrentThemeIndex)->RampColor(0));
  EXPECT_EQ(made->GetBounds(), (TRect{288, 104, 1632, 936}));
  FormServicesFactory = &NilFactory;
  // A factory that returns null and a missing factory both fail an assertion instead of yielding
  // null.
  EXPECT_THROW(CreateFormServices(1, false), EAssertionFailed);
  FormServicesFactory = nullptr;
  EXPECT_THROW(CreateFormServices(1, false), EAssertionFailed);
  // The global factory is restored and both references dropped so no services outlive the test.
  FormServicesFactory = saved;
  made.reset();
  MadeServices.reset();
}

// Fills its owner less the margins; made with content and focus on request.
class TFilling : public TFormComponent {
 public:
  // Counts CreateContent calls, so the test sees whether construction asked for content.
  void CreateContent() override { ++Contents; }
  int Contents = 0;
};

TEST_F(kvFormServices, AFormComponentFillsItsOwner) {
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>();
  TRef<TFrameControl> root = New<TFrameControl>(CreateRootFrame(device.get()).Detach());
  root->SetSize(300, 200);
  Services->SetRootControl(root.get());
  TRef<TFilling> component = New<TFilling>(root.get(), true, true, true);
  // The component finds the form services through the root's tag, has made its content once and
  // taken the root's focus; at first it fills the 300 by 200 root exactly.
  EXPECT_EQ(component->Services, Services.get());
  EXPECT_EQ(component->Contents, 1);
  EXPECT_EQ(root->FocusedChild, component.get());
  EXPECT_EQ(component->GetBoundsRect(), (TRect{0, 0, 300, 200}));
  component->Margins = {5, 6, 7, 8};
  root->SetSize(400, 250);
  // Margins are left, top, right, bottom: on 400 by 250 that gives 5, 6, 400 - 7 = 393 and 250 - 8
  // = 242.
  EXPECT_EQ(component->GetBoundsRect(), (TRect{5, 6, 393, 242}));
  component->SetFitOwner(false);
  root->SetSize(100, 100);
  // After SetFitOwner(false) the component no longer follows its owner's size.
  EXPECT_EQ(component->GetBoundsRect(), (TRect{5, 6, 393, 242}));
  TRef<TFilling> plain = New<TFilling>(root.get(), false, false, false);
  EXPECT_EQ(plain->Contents, 0);
  // Built with all flags false it makes no content and does not take the focus from the first
  // component.
  EXPECT_EQ(root->FocusedChild, component.get());
  Services->SetRootControl(nullptr);
  component.reset();
  plain.reset();
  root.reset();
  FreeDeferredHandlers();
}

}  // namespace
