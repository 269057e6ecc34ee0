/*
 * Exercises TDrawFrameForm, the window that hosts a draw-frame tree, through injected host input
 * and a paint observer. SetUp builds a borderless form whose root frame is wrapped in a root
 * control sized from OnResize, adds a probe control at ProbeRect, shows the form and waits for the
 * first paint before installing an observer that records every painted clip. The tests check that
 * each message is bracketed by one update and one paint of only its dirty area, the animation
 * timer's interval and tick rules, mouse-leave polling, capture loss, Ctrl-driven re-routing of
 * moves, handled keys, and modal blocking that paints pending changes first.
 */
#include "ui/kvDrawFrameForm.h"

#include "platform/win/sxScreen.h"
#include "render3d/Dev3DDisplay.h"
#include "tests/ui/FormTestUtils.h"

namespace {

constexpr TRect ProbeRect{20, 30, 100, 54};  // an 80 × 24 control

class kvDrawFrameForm : public TFormTest {
 protected:
  void SetUp() override {
    TFormTest::SetUp();
    // The shared paint observer is added only after the first paint, so Clips holds only what the
    // tests cause.
    Form = New<TDrawFrameForm>(false);
    // A control holds a reference of its frame.
    RootControl = New<TFrameControl>(TRef<TDrawFrame>::Share(Form->Root.get()).Detach());
    // Keeps the root control the size of the client area whenever the form resizes.
    Form->OnResize = [this](int32_t w, int32_t h) { RootControl->SetSize(w, h); };
    Probe = New<TProbeControl>(RootControl->CreateChildFrame());
    Probe->SetBoundsRect(ProbeRect);
    Form->SetBorderStyle(0);
    Form->SetBounds({200, 150, 520, 390});
    Form->SetVisible(true);
    Pump(500, [this] { return Probe->Paints > 0; });
    ASSERT_GT(Probe->Paints, 0);
    Form->AddPaintObserver([this](TRect& clip) {
      Clips.push_back(clip);
      return false;
    });
  }
  void TearDown() override {
    // Callbacks that capture this are cleared before the controls and form they use are freed.
    Form->OnResize = nullptr;
    Form->OnKey = nullptr;
    Probe.reset();
    RootControl.reset();
    // Releasing the controls may defer handler frees; those run here, before the form is hidden
    // and freed.
    FreeDeferredHandlers();
    Form->Hide();
    Form.reset();
    TFormTest::TearDown();
  }
  // A screen point of the client point.
  TPoint Screen(int32_t x, int32_t y) { return Form->ClientToScreen({x, y}); }
  void MoveOverProbe() {
    // Client point 30, 40 lies inside ProbeRect, which spans 20..100 by 30..54.
    ASSERT_TRUE(Host()->InjectMouseMotion(HandleOf(Form.get()), 30, 40));
    Pump(500, [this] { return !Probe->Seen.empty(); });
    ASSERT_FALSE(Probe->Seen.empty());
  }

  TRef<TDrawFrameForm> Form;
  TRef<TFrameControl> RootControl;
  TRef<TProbeControl> Probe;
  std::vector<TRect> Clips;
};

TEST_F(kvDrawFrameForm, EachDispatchedMessagePaintsItsDirtyAreaOnce) {
  // The probe invalidates itself on each mouse event, so each of the three messages leaves a dirty
  // area.
  Probe->InvalidateOnMouse = true;
  HWND wnd = HandleOf(Form.get());
  ASSERT_TRUE(Host()->InjectMouseMotion(wnd, 30, 40));
  ASSERT_TRUE(Host()->InjectMouseButton(wnd, 32, 41, mbLeft, true));
  ASSERT_TRUE(Host()->InjectMouseButton(wnd, 32, 41, mbLeft, false));
  Pump(1000, [this] { return Probe->CountKind(mkUp) > 0; });
  Pump(50);
  ASSERT_EQ(Probe->CountKind(mkUp), 1);
  EXPECT_EQ(Probe->CountKind(mkDown), 1);
  // Two invalidations per message, one paint per message, of the control only.
  EXPECT_EQ(Clips.size(), Probe->Seen.size());
  for (const TRect& clip : Clips) EXPECT_EQ(clip, ProbeRect);
  // No update bracket is left open once the messages are done.
  EXPECT_EQ(Form->UpdateNesting, 0);
}

TEST_F(kvDrawFrameForm, AMessageOfThePostmanIsOneBracket) {
  int32_t delivered = 0;
  TRef<TAppPostBox> box = AppPostman()->CreateBox([&](int32_t, TRefObject*&) {
    // The postman delivers inside one update bracket, so the invalidation and the move below are
    // painted together.
    EXPECT_EQ(Form->UpdateNesting, 1);
    Probe->Invalidate();
    Probe->SetPosition(25, 30);  // moved and repainted in the same pass
    ++delivered;
  });
  ASSERT_TRUE(box->Post(1, nullptr));
  Pump(500, [&] { return delivered > 0; });
  ASSERT_EQ(delivered, 1);
  ASSERT_EQ(Clips.size(), 1u);
  // One paint covers both the old rect {20, 30, 100, 54} and the moved one {25, 30, 105, 54},
  // giving their union.
  EXPECT_EQ(Clips[0], (TRect{20, 30, 105, 54}));
  EXPECT_EQ(Form->UpdateNesting, 0);
  box->Close();
}

TEST_F(kvDrawFrameForm, AnInvalidationInsidePaintIsIgnored) {
  Probe->InvalidateInPaint = true;
  int32_t before = Probe->Paints;
  // EndUpdate paints the pending invalidation once; the probe's invalidation made during that
  // paint must not lead to a second paint later.
  Form->BeginUpdate();
  Probe->Invalidate();
  Form->EndUpdate();
  EXPECT_EQ(Probe->Paints, before + 1);
  Pump(100);
  EXPECT_EQ(Probe->Paints, before + 1);
  EXPECT_EQ(Clips.size(), 1u);
}

TEST(kvDrawFrameFormRates, AnimationIntervalFollowsTheDisplay) {
  struct {
    int32_t Rate;
    int32_t Interval;
  } cases[] = {{144, 6}, {60, 16}, {30, 16}, {0, 16}, {2000, 1}, {1000, 1}, {75, 13}};
  for (auto c : cases) EXPECT_EQ(AnimationIntervalFor(c.Rate), c.Interval) << c.Rate << " Hz";
}

TEST_F(kvDrawFrameForm, TheTimerTicksAtTheScreensRate) {
  ASSERT_NE(Form->AnimationTimer, nullptr);
  EXPECT_EQ(Form->AnimationTimer->GetInterval(), AnimationIntervalFor(DisplayRefreshRate()));
}

TEST_F(kvDrawFrameForm, ATickSoonAfterAPaintIsSkipped) {
  ASSERT_TRUE(Probe->RequestAnimation());
  EXPECT_TRUE(Form->AnimationTimer->GetEnabled());
  // A tick right after a paint runs no animation; one 1000 ms after the last paint runs it.
  Form->LastPaintTime = GetTimeMs();
  Form->AnimationTick();
  EXPECT_EQ(Probe->Animations, 0);
  Form->LastPaintTime = GetTimeMs() - 1000;
  Form->AnimationTick();
  EXPECT_EQ(Probe->Animations, 1);
  // The queue ran empty: the timer stops.
  EXPECT_FALSE(Form->AnimationTimer->GetEnabled());
}

TEST_F(kvDrawFrameForm, AnAnimationRunsOnTheTimerUntilItStopsAsking) {
  struct TCounter : TProbeControl {
    void Animate() override {
      // Asks for another frame until the fifth animation, so the timer must run it exactly five
      // times and then stop.
      if (++Animations < 5) RequestAnimation();
    }
  };
  TRef<TCounter> counter = New<TCounter>(RootControl->CreateChildFrame());
  counter->RequestAnimation();
  Pump(2000, [&] { return counter->Animations >= 5 && !Form->AnimationTimer->GetEnabled(); });
  EXPECT_EQ(counter->Animations, 5);
  EXPECT_FALSE(Form->AnimationTimer->GetEnabled());
  counter.reset();
}

TEST_F(kvDrawFrameForm, LeavingWithoutAFurtherMessageStillSendsMouseLeave) {
  MoveOverProbe();
  // Moving over the probe starts the poll that looks for the pointer leaving without a message.
  EXPECT_TRUE(Form->MouseLeavePoll.IsActive());
  int64_t moved = GetTimeMs();
  TPoint outside = Screen(-50, -50);
  // Moving the real cursor outside sends no message to the form, so only the poll can deliver the
  // leave.
  WindowSystem().SetCursorPos(outside);
  Pump(1000, [this] { return Probe->Leaves > 0; });
  ASSERT_EQ(Probe->Leaves, 1);
  EXPECT_LT(Probe->LeaveTime - moved, 400);  // one poll of 50 ms, with room for a busy machine
  Pump(120);
  // After the leave the poll stops, and no second leave follows.
  EXPECT_FALSE(Form->MouseLeavePoll.IsActive());
  EXPECT_EQ(Probe->Leaves, 1);
}

// A pointer resting inside cannot leave without a message: the poll stops
// a second after the last move instead of waking the program for good.
TEST_F(kvDrawFrameForm, TheLeavePollStopsOnceThePointerRestsAndStartsWithTheNextMove) {
  MoveOverProbe();
  ASSERT_TRUE(Form->MouseLeavePoll.IsActive());
  Pump(400);
  // At 400 ms after the move the poll is still running.
  EXPECT_TRUE(Form->MouseLeavePoll.IsActive()) << "it may still leave";
  Pump(3000, [this] { return !Form->MouseLeavePoll.IsActive(); });
  EXPECT_FALSE(Form->MouseLeavePoll.IsActive());
  EXPECT_EQ(Probe->Leaves, 0);
  // The next move inside starts the poll again.
  ASSERT_TRUE(Host()->InjectMouseMotion(HandleOf(Form.get()), 32, 40));
  Pump(500, [this] { return Form->MouseLeavePoll.IsActive(); });
  EXPECT_TRUE(Form->MouseLeavePoll.IsActive());
}

TEST_F(kvDrawFrameForm, LosingTheCaptureOutsideSendsTheCaptureControlARelease) {
  HWND wnd = HandleOf(Form.get());
  ASSERT_TRUE(Host()->InjectMouseButton(wnd, 30, 40, mbLeft, true));
  Pump(500, [this] { return Probe->CountKind(mkDown) > 0; });
  // The press inside the probe left the form holding the mouse capture.
  ASSERT_TRUE(Form->MouseCaptured);
  WindowSystem().ReleaseCapture();  // the button went up elsewhere
  WindowSystem().SetCursorPos(Screen(-40, -40));
  Pump(1000, [this] { return Probe->CountKind(mkUp) > 0; });
  ASSERT_EQ(Probe->CountKind(mkUp), 1);
  // The release sent on lost capture carries the button that started it.
  EXPECT_EQ(Probe->Seen.back().Button, mbLeft);
  EXPECT_FALSE(Form->MouseCaptured);
  // Releases the injected button so no held state reaches the next test.
  Host()->InjectMouseButton(wnd, 30, 40, mbLeft, false);
  Pump(50);
}

TEST_F(kvDrawFrameForm, PressingCtrlReroutesAMoveAtOnce) {
  std::vector<uint16_t> keys;
  Form->OnKey = [&](TKeyboardData* key) { keys.push_back(key->Key); };
  MoveOverProbe();
  // Only events after the pointer came to rest over the probe are counted.
  Probe->Seen.clear();
  // Pressing key 17 alone, without moving the pointer, delivers one move to the probe with fsCtrl
  // set; the release delivers another without it.
  ASSERT_TRUE(Host()->InjectKey(17, true));
  Pump(500, [this] { return !Probe->Seen.empty(); });
  ASSERT_EQ(Probe->Seen.size(), 1u);
  EXPECT_EQ(Probe->Seen[0].Kind, mkMove);
  EXPECT_TRUE(Probe->Seen[0].Shift & fsCtrl);
  ASSERT_TRUE(Host()->InjectKey(17, false));
  Pump(500, [this] { return Probe->Seen.size() > 1; });
  ASSERT_EQ(Probe->Seen.size(), 2u);
  EXPECT_FALSE(Probe->Seen[1].Shift & fsCtrl);
  // Both the press and release of key 17 also reach OnKey.
  EXPECT_EQ(keys, (std::vector<uint16_t>{17, 17}));
  // Other keys route nothing.
  ASSERT_TRUE(Host()->InjectKey(65, true));
  ASSERT_TRUE(Host()->InjectKey(65, false));
  // Key 65 reaches OnKey twice but sends the probe no move.
  Pump(500, [&] { return keys.size() >= 4; });
  EXPECT_EQ(Probe->Seen.size(), 2u);
}

TEST_F(kvDrawFrameForm, AHandledKeyIsDropped) {
  Form->OnKey = [](TKeyboardData* key) { key->Handled = key->Key == 65; };
  uint16_t key = 65;
  Form->DoKeyboard(0, key, kkDown);
  // A key marked handled by OnKey is zeroed in the caller's variable; an unhandled one is left as
  // it was.
  EXPECT_EQ(key, 0);
  key = 66;
  Form->DoKeyboard(0, key, kkDown);
  EXPECT_EQ(key, 66);
}

TEST_F(kvDrawFrameForm, AModalDialogBlocksItsOwnerAfterItsPendingPaint) {
  TRef<TDrawFrameForm> dialog = New<TDrawFrameForm>(false);
  dialog->SetBorderStyle(0);
  dialog->SetBounds({600, 150, 800, 300});
  // The open update bracket with a pending invalidation stands in for a message still being
  // handled when the dialog opens.
  Form->BeginUpdate();  // a message in progress with a change pending
  Probe->Invalidate();
  int32_t paintsBefore = Probe->Paints;
  int32_t paintsAtShow = -1;
  int32_t step = 0;
  TMultiTimerLink steps;
  steps.Interval = 20;
  steps.Callback = [&](TTimerEvent*) {
    ++step;
    if (step == 1) {
      // By the first timer step inside the modal loop the probe has already painted once more, so
      // ShowModal paints the pending change before blocking.
      paintsAtShow = Probe->Paints;
      Host()->InjectMouseButton(HandleOf(Form.get()), 30, 40, mbLeft, true);
      Host()->InjectMouseButton(HandleOf(Form.get()), 30, 40, mbLeft, false);
    } else if (step == 6) {
      // Hiding the dialog ends ShowModal.
      dialog->Hide();
    }
  };
  steps.SetActive(true);
  dialog->ShowModal(Form.get());
  steps.Stop();
  EXPECT_EQ(paintsAtShow, paintsBefore + 1);
  // The click on the owner during the modal loop reached no control and left no mouse dispatch
  // open.
  EXPECT_EQ(Probe->CountKind(mkDown), 0);
  EXPECT_EQ(Form->MouseNesting, 0);
  // The bracket opened before ShowModal is still open and must be closed here.
  EXPECT_EQ(Form->UpdateNesting, 1);
  Form->EndUpdate();
  dialog.reset();
}

}  // namespace
