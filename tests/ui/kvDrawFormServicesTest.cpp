/*
 * Drives TDrawFormServices forms of several window kinds through a real host and checks border,
 * icon and taskbar settings per kind, full-screen round trips, popup ownership and closing, key
 * routing to the newest popup, close actions, modal blocking, root-control sizing and styles,
 * desktop-change repaints, and the shadow bitmap's alpha ramp. The fixture keeps every services
 * object it makes in Made so that TearDown can hide and free them. Open sets bounds, adds a probe
 * control under the root control, shows the form and pumps until the probe has painted, so each
 * test starts from a form already on screen.
 */
#include "ui/kvDrawFormServices.h"

#include "tests/ui/FormTestUtils.h"

namespace {

// Records the keys that reach it when it has the focus.
class TKeyProbe : public TProbeControl {
 public:
  // Logs the key before passing it to the base class, so Keys shows what reached this control even
  // when the base handles it.
  void KeyEvent(TKeyboardData* key) override {
    Keys.push_back(key->Key);
    TProbeControl::KeyEvent(key);
  }
  std::vector<uint16_t> Keys;
};

class kvDrawFormServices : public TFormTest {
 protected:
  void TearDown() override {
    // Walks Made backwards so forms made later, such as popups, are hidden and freed before the
    // forms made before them; hiding first keeps a shown form from being freed while visible.
    for (auto it = Made.rbegin(); it != Made.rend(); ++it) {
      auto* services = static_cast<TDrawFormServices*>(it->get());
      // A services object whose form was already freed by its close action has a null Form and is
      // only reset.
      if (services->Form) services->Form->Hide();
      it->reset();
    }
    Made.clear();
    TFormTest::TearDown();
  }
  TDrawFormServices* Make(int32_t kind) {
    Made.push_back(CreateFormServices(kind, false));
    // The cast checks that the factory built a draw-form services object; EXPECT_NE does not stop
    // the test, so callers get null on a mismatch.
    auto* services = dynamic_cast<TDrawFormServices*>(Made.back().get());
    EXPECT_NE(services, nullptr);
    return services;
  }
  // A visible form with a probe control, painted once.
  template <class T = TProbeControl>
  T* Open(TDrawFormServices* services, const TRect& bounds, TRef<T>& probe) {
    // Bounds are set before Show so the form first appears at them.
    services->SetBounds(bounds);
    probe = New<T>(services->RootControl->CreateChildFrame());
    probe->SetBoundsRect({10, 10, 90, 34});
    services->Show(nullptr);
    // Pumps until the probe reports a paint, with 500 as the limit, so the tests below act on a
    // painted form.
    Pump(500, [&] { return probe->Paints > 0; });
    return probe.get();
  }

  std::vector<TRef<TFormServices>> Made;
};

TEST_F(kvDrawFormServices, WindowKindsSetBorderIconsAndTaskbar) {
  struct {
    int32_t Kind;
    int32_t BorderStyle;
    uint32_t Icons;
    bool InTaskbar;
  } cases[] = {{1, 1, 5, true}, {2, 6, 7, true}, {3, 6, 1, false}, {4, 1, 5, false}, {5, 4, 7, true}, {6, 4, 7, true}};
  for (auto c : cases) {
    TDrawFormServices* services = Make(c.Kind);
    EXPECT_EQ(services->Form->BorderStyle, c.BorderStyle) << "kind " << c.Kind;
    EXPECT_EQ(services->Form->BorderIcons, c.Icons) << "kind " << c.Kind;
    EXPECT_EQ(services->Form->ShowInTaskbar, c.InTaskbar) << "kind " << c.Kind;
    // The root control must map back to its own services object for every kind.
    EXPECT_EQ(GetFormServices(services->RootControl), services);
  }
}

TEST_F(kvDrawFormServices, FullScreenRestoresTheExactBoundsAndBorder) {
  TDrawFormServices* services = Make(1);
  TRef<TProbeControl> probe;
  Open(services, {100, 80, 700, 480}, probe);
  services->SetFullScreen(true);
  EXPECT_TRUE(services->IsFullScreen());
  TRect monitor = GetScreenAreas().front().Bounds;
  // Full screen takes the first screen area's bounds and drops the border style to 0, and the root
  // control follows the new width.
  EXPECT_EQ(services->GetBounds(), monitor);
  EXPECT_EQ(services->Form->BorderStyle, 0);
  EXPECT_TRUE(services->GetFormState(fskMaximized));
  EXPECT_EQ(services->RootControl->Width, monitor.Width());
  services->SetFullScreen(false);
  EXPECT_FALSE(services->IsFullScreen());
  // Leaving full screen restores the exact bounds {100, 80, 700, 480} and border style 1; 600 is
  // the width 700 − 100.
  EXPECT_EQ(services->GetBounds(), (TRect{100, 80, 700, 480}));
  EXPECT_EQ(services->Form->BorderStyle, 1);
  EXPECT_FALSE(services->GetFormState(fskMaximized));
  EXPECT_EQ(services->RootControl->Width, 600);
  EXPECT_EQ(services->GetNormalBounds(), (TRect{100, 80, 700, 480}));
}

TEST_F(kvDrawFormServices, FullScreenKeepsAMaximizedFormMaximized) {
  TDrawFormServices* services = Make(1);
  TRef<TProbeControl> probe;
  Open(services, {100, 80, 700, 480}, probe);
  // The form is maximized before the round trip, and Pump(50) lets the maximize settle before its
  // bounds are read.
  services->SetFormState(fskMaximized, true);
  Pump(50);
  TRect maximized = services->GetBounds();
  services->SetFullScreen(true);
  services->SetFullScreen(false);
  // Leaving full screen must return to the maximized state and bounds, not to the bounds saved
  // before the maximize.
  EXPECT_TRUE(services->GetFormState(fskMaximized));
  EXPECT_EQ(services->GetBounds(), maximized);
  EXPECT_EQ(services->Form->BorderStyle, 1);
  services->SetFormState(fskMaximized, false);
  Pump(50);
  // Un-maximizing still gets back the normal bounds set before the maximize.
  EXPECT_EQ(services->GetBounds(), (TRect{100, 80, 700, 480}));
}

TEST_F(kvDrawFormServices, APressOnTheOwnerClosesItsPopupFirst) {
  TDrawFormServices* owner = Make(1);
  TRef<TProbeControl> probe;
  Open(owner, {100, 80, 500, 380}, probe);
  TDrawFormServices* popup = Make(5);
  popup->SetBounds({150, 150, 300, 250});
  // Showing with an owner registers the popup in the owner's Popups and sets its PopupOwner.
  ASSERT_TRUE(popup->Show(owner));
  EXPECT_FALSE(popup->Show(owner));  // already visible
  ASSERT_TRUE(popup->IsVisible());
  ASSERT_EQ(owner->Popups.size(), 1u);
  EXPECT_EQ(popup->PopupOwner, owner);
  // No layered windows here: the shadow is made but stays hidden.
  ASSERT_NE(popup->Form->Shadow, nullptr);
  EXPECT_FALSE(popup->Form->Shadow->Visible);
  bool popupOpenAtPress = true;
  // Records, at the moment the probe sees the press, whether the popup is still visible.
  struct TWatch : TEventHandler {
    TDrawFormServices* Popup;
    bool* OpenAtPress;
    void HandleEvent(TRefObject*, uint32_t, void* data) override {
      if (static_cast<TFrameMouse*>(data)->Kind == mkDown) *OpenAtPress = Popup->IsVisible();
    }
  };
  TRef<TWatch> watch = New<TWatch>();
  watch->Popup = popup;
  watch->OpenAtPress = &popupOpenAtPress;
  probe->GetEvents()->Subscribe(ceMouse, watch.get());
  HWND wnd = HandleOf(owner->Form);
  // A real press and release in client coordinates 20, 20 lands on the probe at {10, 10, 90, 34}.
  Host()->InjectMouseButton(wnd, 20, 20, mbLeft, true);
  Host()->InjectMouseButton(wnd, 20, 20, mbLeft, false);
  Pump(500, [&] { return probe->CountKind(mkDown) > 0; });
  ASSERT_EQ(probe->CountKind(mkDown), 1);
  // The popup was already closed when the press reached the probe, so the owner closes its popups
  // before dispatching the press.
  EXPECT_FALSE(popupOpenAtPress);
  EXPECT_FALSE(popup->IsVisible());
  EXPECT_TRUE(owner->Popups.empty());
  EXPECT_EQ(popup->PopupOwner, nullptr);
  // Closing the popup also frees its shadow and clears both sides of the owner link.
  EXPECT_EQ(popup->Form->Shadow, nullptr);
  watch.reset();
}

TEST_F(kvDrawFormServices, KeysGoToTheLastPopup) {
  TDrawFormServices* owner = Make(1);
  TRef<TKeyProbe> ownerProbe;
  Open(owner, {100, 80, 500, 380}, ownerProbe);
  ownerProbe->SetFocus();
  uint16_t key = 65;
  // With no popup open, the key reaches the focused probe of the owner.
  owner->Form->DoKeyboard(0, key, kkDown);
  EXPECT_EQ(ownerProbe->Keys, (std::vector<uint16_t>{65}));
  TDrawFormServices* first = Make(5);
  TDrawFormServices* last = Make(5);
  TRef<TKeyProbe> firstProbe = New<TKeyProbe>(first->RootControl->CreateChildFrame());
  TRef<TKeyProbe> lastProbe = New<TKeyProbe>(last->RootControl->CreateChildFrame());
  // Each popup's probe takes the focus within its own form before the popups are shown.
  firstProbe->SetFocus();
  lastProbe->SetFocus();
  first->SetBounds({150, 150, 300, 250});
  last->SetBounds({200, 200, 350, 300});
  ASSERT_TRUE(first->Show(owner));
  ASSERT_TRUE(last->Show(owner));
  key = 66;
  owner->Form->DoKeyboard(0, key, kkDown);
  // A key fed to the owner form goes only to the last popup shown; the first popup and the owner
  // see nothing.
  EXPECT_EQ(lastProbe->Keys, (std::vector<uint16_t>{66}));
  EXPECT_TRUE(firstProbe->Keys.empty());
  EXPECT_EQ(ownerProbe->Keys.size(), 1u);
  // Closed newest first; keys come back to the owner.
  EXPECT_TRUE(owner->ClosePopups());
  EXPECT_FALSE(first->IsVisible());
  EXPECT_FALSE(owner->ClosePopups());
  key = 67;
  owner->Form->DoKeyboard(0, key, kkDown);
  // With the popups gone, key 67 reaches the owner's probe again after the earlier 65.
  EXPECT_EQ(ownerProbe->Keys, (std::vector<uint16_t>{65, 67}));
  // A disabled form's controls get no keys.
  owner->SetEnabled(false);
  EXPECT_TRUE(owner->Form->InputDisabled);
  owner->Form->DoKeyboard(0, key, kkDown);
  EXPECT_EQ(ownerProbe->Keys.size(), 2u);
  owner->SetEnabled(true);
  firstProbe.reset();
  lastProbe.reset();
}

TEST_F(kvDrawFormServices, TheFirstServicesFormIsFreedOnCloseOthersHide) {
  TDrawFormServices* main = Make(1);
  TDrawFormServices* other = Make(3);
  // The first services object made closes with action 1 and the later one with 0; the test name
  // and the checks below tie 1 to freeing the form and 0 to hiding it.
  ASSERT_EQ(main->CloseAction, 1);
  ASSERT_EQ(other->CloseAction, 0);
  other->Show(nullptr);
  // Close stores its argument as ModalResult and hides the form.
  other->Close(4);
  EXPECT_EQ(other->ModalResult, 4);
  EXPECT_FALSE(other->IsVisible());
  main->Show(nullptr);
  main->Close(0);
  // The form is freed after Close returns, so the test pumps until Form is null.
  Pump(200, [&] { return main->Form == nullptr; });
  EXPECT_EQ(main->Form, nullptr);
  EXPECT_EQ(main->RootControl, nullptr);
  EXPECT_FALSE(main->IsVisible());
  // With its form freed, the services object reports empty bounds and not visible.
  EXPECT_EQ(main->GetBounds(), TRect{});
  ASSERT_NE(other->Form, nullptr);
  // A close query that answers no keeps the form open.
  other->Show(nullptr);
  // The close query is set after Show, so only the Close below consults it.
  other->OnCloseQuery = [](TFormServices*) { return false; };
  other->Close(1);
  EXPECT_TRUE(other->IsVisible());
}

TEST_F(kvDrawFormServices, AModalDialogBlocksItsOwner) {
  TDrawFormServices* owner = Make(1);
  TRef<TProbeControl> probe;
  Open(owner, {100, 80, 500, 380}, probe);
  TDrawFormServices* dialog = Make(3);
  dialog->SetBounds({600, 100, 800, 250});
  bool blockedDuring = false;
  int32_t step = 0;
  // A 20 ms timer drives the steps inside the modal loop, since ShowModalOver does not return
  // until the dialog closes.
  TMultiTimerLink steps;
  steps.Interval = 20;
  steps.Callback = [&](TTimerEvent*) {
    if (++step == 1) {
      // Step 1 runs inside the modal loop: it records that the owner is blocked and clicks on the
      // owner's probe.
      blockedDuring = owner->IsBlocked();
      Host()->InjectMouseButton(HandleOf(owner->Form), 20, 20, mbLeft, true);
      Host()->InjectMouseButton(HandleOf(owner->Form), 20, 20, mbLeft, false);
    } else if (step == 5) {
      // Step 5, about 100 ms in, closes the dialog with 9, which ShowModalOver must return.
      dialog->Close(9);
    }
  };
  steps.SetActive(true);
  EXPECT_EQ(ShowModalOver(dialog, owner), 9);
  steps.Stop();
  EXPECT_TRUE(blockedDuring);
  EXPECT_FALSE(owner->IsBlocked());
  // The click on the owner during the modal loop never reached its probe.
  EXPECT_EQ(probe->CountKind(mkDown), 0);
}

TEST_F(kvDrawFormServices, TheRootControlHasTheThemesStylesAndFollowsTheClient) {
  TDrawFormServices* services = Make(2);
  TRef<TProbeControl> probe;
  Open(services, {100, 80, 420, 320}, probe);
  TControlStyles* styles = services->RootControl->GetControlStyles();
  ASSERT_NE(styles, nullptr);
  // Child controls share the root control's styles object.
  EXPECT_EQ(probe->GetControlStyles(), styles);
  // The root control width follows the client: 320 is 420 − 100, and after SetBounds 400 × 300 is
  // 500 − 100 by 380 − 80.
  EXPECT_EQ(services->RootControl->Width, 320);
  services->SetBounds({100, 80, 500, 380});
  EXPECT_EQ(services->RootControl->Width, 400);
  EXPECT_EQ(services->RootControl->Height, 300);
  services->SetMinSize(300, 200);
  services->SetBounds({100, 80, 150, 120});  // the right and bottom edges give way
  // The minimum size 300 × 200 keeps the left-top corner and grows the right and bottom edges: 100
  // + 300 = 400 and 80 + 200 = 280.
  EXPECT_EQ(services->GetBounds(), (TRect{100, 80, 400, 280}));
}

TEST_F(kvDrawFormServices, ADesktopSwitchRepaintsTheControls) {
  TDrawFormServices* services = Make(2);
  TRef<TProbeControl> probe;
  Open(services, {100, 80, 420, 320}, probe);
  int32_t paints = probe->Paints;
  NotifyDesktopChange();
  // The desktop change repaints the probe exactly once.
  EXPECT_EQ(probe->Paints, paints + 1);
}

TEST(kvDrawFormServicesShadow, MakeShadowBitmapRampsItsBorder) {
  // A 40 × 30 shadow with an 8-pixel ramp, built from the colour 0xFF102030.
  constexpr int32_t W = 40, H = 30, R = 8;
  TRef<TDirectBitmap> bitmap = MakeShadowBitmap(W, H, R, 0xFF102030);
  auto alpha = [&](int32_t x, int32_t y) { return int32_t(bitmap->Rows32(y)[x].A); };
  EXPECT_EQ(bitmap->PixelFormat, PixelFormatA8R8G8B8);
  // Every pixel at least R away from every edge is all zero.
  for (int32_t y = R; y < H - R; ++y)
    for (int32_t x = R; x < W - R; ++x) ASSERT_EQ(bitmap->Rows32(y)[x], TFColorA{}) << x << "," << y;
  for (int32_t d = 0; d < R; ++d) {
    // The ramp is mirrored on left and right, top and bottom, and between the two diagonal
    // corners, and rises strictly from the outer edge inward.
    EXPECT_EQ(alpha(d, H / 2), alpha(W - 1 - d, H / 2)) << d;
    EXPECT_EQ(alpha(W / 2, d), alpha(W / 2, H - 1 - d)) << d;
    EXPECT_EQ(alpha(d, d), alpha(W - 1 - d, H - 1 - d)) << d;
    if (d > 0) {
      EXPECT_GT(alpha(d, H / 2), alpha(d - 1, H / 2)) << d;
    }
  }
  // The outermost corner pixel is fully transparent.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(4, H / 2), 127);  // t = 127.5: 127.5² / 128 = 127
  EXPECT_EQ(alpha(W / 2, 4), 127);  // t = 128 gives 128, times 255 div 256
  EXPECT_EQ(alpha(4, 4), 63);       // 128 × 127 div 256
  EXPECT_EQ(alpha(7, H / 2), 247);  // t = 223.125: 255 − round(31.875² / 128)
  TFColorA side = bitmap->Rows32(H / 2)[2];
  // Pixels on the ramp keep the colour's channels as TFColorA{0x30, 0x20, 0x10} and vary only in
  // alpha.
  EXPECT_EQ((TFColorA{0x30, 0x20, 0x10, side.A}), side);
  // With a ramp of 0 every pixel is the colour at alpha 255.
  TRef<TDirectBitmap> solid = MakeShadowBitmap(5, 4, 0, 0xFF102030);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(solid->Rows32(y)[x], (TFColorA{0x30, 0x20, 0x10, 255}));
}

}  // namespace
