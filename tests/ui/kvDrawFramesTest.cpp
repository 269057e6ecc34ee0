/*
 * Unit tests of the draw-frame tree against a fake frame device, which counts layout requests,
 * records repaint rects, animation switches and hover state. TBoxHandler is a box of given size
 * that is hit only inside itself and writes every callback into a log shared by the fixture, so
 * tests compare the exact order of events across frames. The tests cover one layout request per
 * pass, repaint areas of moved, hidden, clipped and released frames, shared clip objects, paint
 * order and origins, hit tests through overlaps and clips, child indexes, mouse capture and leave
 * routing, wheel key bits, handler frees deferred to the outermost dispatch, and the animation
 * queue.
 */
#include "ui/kvDrawFrames.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/FakeFrameDevice.h"

namespace {

using TDrawLog = std::vector<std::string>;

// Paints a W × H box, is hit inside it and writes what reaches it into a
// shared log under its name.
class TBoxHandler : public TFrameHandler {
 public:
  // Receives the constructor arguments passed to New<TBoxHandler> in the tests below.
  void Create(std::string name, TDrawLog* log, int32_t w, int32_t h) {
    TFrameHandler::Create();
    Name = std::move(name);
    Log = log;
    W = w;
    H = h;
  }
  ~TBoxHandler() override {
    // Lets a test see whether the handler is freed without keeping a reference to it.
    if (Destroyed) *Destroyed = true;
  }

  void ShownChanged(bool shown) override { Write(shown ? "shown" : "hidden"); }
  // Extends the paint bounds by the box in frame coordinates.
  void GetPaintBounds(TRect& r) override { UnionRectWith(r, TRect{0, 0, W, H}); }
  void Paint(TDrawSurfaceEx* surface) override {
    // Only a recording surface logs the paint.
    if (auto* recording = dynamic_cast<TFrameRecordingSurface*>(surface)) recording->Record(this);
  }
  int32_t HitTest(TFrameMouse* m) override {
    ++HitTests;
    // The point arrives in frame coordinates, so the box spans 0..W by 0..H.
    return m->X >= 0 && m->X < W && m->Y >= 0 && m->Y < H ? HitCode : 0;
  }
  void MouseEvent(TFrameMouse* m) override {
    Write("mouse " + std::to_string(m->Kind) + " " + std::to_string(m->Button) + " at " + std::to_string(m->X) + "," +
          std::to_string(m->Y));
    if (OnMouse) OnMouse(m);
  }
  void MouseLeave() override { Write("leave"); }
  void Animate() override {
    Write("animate");
    if (OnAnimate) OnAnimate();
    // Repeat counts the further requests, so a Repeat of 2 gives three animations in all.
    if (Repeat > 0) {
      --Repeat;
      RequestAnimation();
    }
  }

  void Write(const std::string& text) {
    if (Log) Log->push_back(Name + ": " + text);
  }

  std::string Name;
  TDrawLog* Log = nullptr;
  int32_t W = 0;
  int32_t H = 0;
  int32_t HitCode = 1;
  int32_t HitTests = 0;
  int32_t Repeat = 0;
  // Checked after a release to show the object's memory is still readable.
  int32_t Marker = 0x5157;
  bool* Destroyed = nullptr;
  std::function<void(TFrameMouse*)> OnMouse;
  std::function<void()> OnAnimate;
};

class kvDrawFramesTest : public ::testing::Test {
 protected:
  void SetUp() override { Device = New<TFakeFrameDevice>(); }
  void TearDown() override {
    // Handlers are released before the device so their frames still exist when they detach.
    Handlers.clear();
    Device.reset();
  }

  TDrawFrame* Root() { return Device->Root.get(); }
  // A child frame of parent at (x, y) carrying a new W × H box handler.
  TDrawFrame* AddBox(TDrawFrame* parent, const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Successive boxes under one parent paint in the order they were added, and later ones win hit
    // tests.
    TDrawFrame* frame = parent->AddChildAfter(nullptr);
    frame->SetPosition(x, y);
    TRef<TBoxHandler> handler = New<TBoxHandler>(name, &Log, w, h);
    handler->SetFrame(frame);
    Handlers.push_back(handler);
    return frame;
  }
  TBoxHandler* Box(TDrawFrame* frame) { return static_cast<TBoxHandler*>(frame->Handler); }
  // Returns the log so far and starts a new empty one.
  TDrawLog TakeLog() { return std::exchange(Log, TDrawLog{}); }

  TRef<TFakeFrameDevice> Device;
  std::vector<TRef<TBoxHandler>> Handlers;
  TDrawLog Log;
};

// ---- Layout and repaint requests ----

TEST_F(kvDrawFramesTest, InvalidationsBeforeOnePassAskForOnePass) {
  TDrawFrame* a = AddBox(Root(), "a", 10, 20, 30, 40);
  TDrawFrame* b = AddBox(Root(), "b", 100, 20, 30, 40);
  Device->Layout();
  Device->ClearRecords();
  a->Invalidate();
  a->Invalidate();
  b->Invalidate();
  // Three invalidations before one layout request only one pass.
  EXPECT_EQ(Device->LayoutRequests, 1);
  Device->Layout();
  // Each queued frame reports its rect twice, as it does after a move for its old and new area;
  // the second Invalidate of a adds nothing.
  EXPECT_EQ(Device->Repaints,
            (std::vector<TRect>{{10, 20, 40, 60}, {10, 20, 40, 60}, {100, 20, 130, 60}, {100, 20, 130, 60}}));
  EXPECT_EQ(a->Flags & (dfQueued | dfRepaint), 0);
  a->Invalidate();
  // After the pass the queued flags are clear, so a new invalidation requests a new pass.
  EXPECT_EQ(Device->LayoutRequests, 2);
}

TEST_F(kvDrawFramesTest, MovedFrameRepaintsItsOldAndNewArea) {
  TDrawFrame* a = AddBox(Root(), "a", 10, 10, 20, 20);
  Device->Layout();
  EXPECT_EQ(TakeLog(), (TDrawLog{"a: shown"}));
  Device->ClearRecords();
  a->SetPosition(50, 10);
  a->SetPosition(50, 10);
  // Setting the same position twice still requests one pass.
  EXPECT_EQ(Device->LayoutRequests, 1);
  Device->Layout();
  // The old area {10, 10, 30, 30} and the new one {50, 10, 70, 30} are repainted; a move sends no
  // shown callback.
  EXPECT_EQ(Device->Repaints, (std::vector<TRect>{{10, 10, 30, 30}, {50, 10, 70, 30}}));
  EXPECT_EQ(a->DeviceOffset, (TPoint{50, 10}));
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(kvDrawFramesTest, HiddenFrameRepaintsItsLastAreaAndHidesItsSubtree) {
  TDrawFrame* panel = AddBox(Root(), "panel", 10, 10, 100, 100);
  AddBox(panel, "inner", 5, 5, 10, 10);
  Device->Layout();
  EXPECT_EQ(TakeLog(), (TDrawLog{"panel: shown", "inner: shown"}));
  Device->ClearRecords();
  panel->SetVisible(false);
  EXPECT_EQ(Device->LayoutRequests, 1);
  Device->Layout();
  EXPECT_EQ(TakeLog(), (TDrawLog{"panel: hidden", "inner: hidden"}));
  // The hidden panel and its child repaint their last areas; inner's 5, 5 under the panel at 10,
  // 10 gives {15, 15, 25, 25}.
  EXPECT_EQ(Device->Repaints, (std::vector<TRect>{{10, 10, 110, 110}, {15, 15, 25, 25}}));
  EXPECT_FALSE(panel->IsLaidOut());

  Device->ClearRecords();
  panel->SetVisible(true);
  Device->Layout();
  EXPECT_EQ(TakeLog(), (TDrawLog{"panel: shown", "inner: shown"}));
  EXPECT_EQ(Device->Repaints, (std::vector<TRect>{{10, 10, 110, 110}, {15, 15, 25, 25}}));
}

TEST_F(kvDrawFramesTest, ClipOutsideTheParentRegionHidesTheSubtreeUntilMovedBack) {
  TDrawFrame* view = Root()->AddChildAfter(nullptr);
  view->SetClip(TRect{0, 0, 100, 100}, true);
  TDrawFrame* pane = view->AddChildAfter(nullptr);
  pane->SetClip(TRect{0, 0, 50, 50}, true);
  TDrawFrame* box = AddBox(pane, "box", 0, 0, 50, 50);
  Device->Layout();
  EXPECT_EQ(TakeLog(), (TDrawLog{"box: shown"}));

  // At 200, 0 the pane lies wholly outside the view's clip of 100 × 100, so its box is hidden and
  // not laid out.
  pane->SetPosition(200, 0);
  Device->Layout();
  EXPECT_EQ(TakeLog(), (TDrawLog{"box: hidden"}));
  EXPECT_FALSE(box->IsLaidOut());

  Device->ClearRecords();
  pane->SetPosition(30, 30);
  Device->Layout();
  EXPECT_EQ(TakeLog(), (TDrawLog{"box: shown"}));
  // Cut by the view's clip: only the visible part is repainted.
  EXPECT_EQ(Device->Repaints, (std::vector<TRect>{{30, 30, 80, 80}}));
  EXPECT_EQ(box->Flags & (dfShown | dfPartlyHidden), dfShown);
  pane->SetPosition(70, 70);
  Device->Layout();
  // At 70, 70 the pane would reach 120 and is cut at 100, so the box is shown but partly hidden.
  EXPECT_EQ(box->Flags & (dfShown | dfPartlyHidden), dfShown | dfPartlyHidden);
}

TEST_F(kvDrawFramesTest, FramesSharingARegionShareOneClipReference) {
  TDrawFrame* a = AddBox(Root(), "a", 0, 0, 10, 10);
  TDrawFrame* b = AddBox(Root(), "b", 20, 0, 10, 10);
  TDrawFrame* c = Root()->AddChildAfter(nullptr);
  c->SetClip(TRect{0, 0, 10, 10}, true);
  AddBox(c, "d", 0, 0, 20, 20);
  Device->Layout();
  // Frames with no clip of their own share their parent's clip object.
  EXPECT_EQ(a->Clip, Root()->Clip);
  EXPECT_EQ(b->Clip, Root()->Clip);
  EXPECT_NE(c->Clip, Root()->Clip);
  EXPECT_EQ(c->Clip->Rect, (TRect{0, 0, 10, 10}));
  EXPECT_EQ(c->Child(0)->Clip, c->Clip);
  // d is 20 × 20 under a 10 × 10 clip, so it is marked partly hidden.
  EXPECT_EQ(c->Child(0)->Flags & (dfShown | dfPartlyHidden), dfShown | dfPartlyHidden);
}

// ---- Painting ----

TEST_F(kvDrawFramesTest, PaintReachesVisibleHandlersInOrderWithTheirOrigins) {
  TDrawFrame* a = AddBox(Root(), "a", 10, 10, 20, 20);
  TDrawFrame* clipped = AddBox(Root(), "clipped", 100, 100, 50, 50);
  clipped->SetClip(TRect{0, 0, 10, 10}, true);
  TDrawFrame* inner = AddBox(clipped, "inner", 5, 5, 10, 10);
  TDrawFrame* far = AddBox(Root(), "far", 400, 400, 10, 10);
  TDrawFrame* hidden = AddBox(Root(), "hidden", 0, 0, 10, 10);
  hidden->SetVisible(false);
  Device->Layout();
  TRef<TFrameRecordingSurface> surface = New<TFrameRecordingSurface>();
  TDrawFrame::PaintTree(surface.get(), Root(), TPoint{0, 0}, TRect{0, 0, 200, 200});
  ASSERT_EQ(surface->Paints.size(), 3u);
  EXPECT_EQ(surface->Paints[0].Handler, a->Handler);
  EXPECT_EQ(surface->Paints[0].Origin, (TPoint{10, 10}));
  EXPECT_EQ(surface->Paints[1].Handler, clipped->Handler);
  // The clipped frame at 100, 100 with a 10 × 10 clip paints with clip {100, 100, 110, 110}, and
  // its child at 5, 5 gets origin 105, 105.
  EXPECT_EQ(surface->Paints[1].Clip, (TRect{100, 100, 110, 110}));
  EXPECT_EQ(surface->Paints[2].Handler, inner->Handler);
  EXPECT_EQ(surface->Paints[2].Origin, (TPoint{105, 105}));
  EXPECT_EQ(surface->Origin, (TPoint{0, 0}));
  // far lies outside the 200 × 200 paint area and is not painted although it has a handler; the
  // hidden frame is not painted either.
  EXPECT_NE(far->Handler, nullptr);
}

// ---- Hit tests ----

TEST_F(kvDrawFramesTest, LastChildWinsOverlapsAndClipsStopThePoint) {
  TDrawFrame* under = AddBox(Root(), "under", 0, 0, 50, 50);
  TDrawFrame* over = AddBox(Root(), "over", 20, 20, 50, 50);
  Box(over)->HitCode = 7;
  TDrawFrame* clipped = AddBox(Root(), "clipped", 200, 0, 100, 100);
  clipped->SetClip(TRect{0, 0, 40, 40}, true);
  TDrawFrame* child = AddBox(clipped, "child", 0, 0, 100, 100);

  struct Case {
    TPoint Point;
    TDrawFrame* Found;
    int32_t Hit;
    TPoint Local;
  } cases[] = {
      {{10, 10}, under, 1, {10, 10}},  {{30, 30}, over, 7, {10, 10}},      {{60, 60}, over, 7, {40, 40}},
      {{210, 10}, child, 1, {10, 10}}, {{250, 50}, nullptr, 0, {250, 50}}, {{600, 400}, nullptr, 0, {600, 400}},
  };
  for (const Case& c : cases) {
    TRef<kvDrawFrameUtils::TMouseData> m = New<kvDrawFrameUtils::TMouseData>();
    m->X = c.Point.X;
    m->Y = c.Point.Y;
    TDrawFrame* found = nullptr;
    int32_t childTests = Box(child)->HitTests, clippedTests = Box(clipped)->HitTests;
    EXPECT_EQ(TDrawFrame::FindFrameAt(Root(), m.get(), found), c.Hit) << c.Point.X;
    EXPECT_EQ(found, c.Found) << c.Point.X;
    // A point that finds nothing is left in root coordinates.
    EXPECT_EQ((TPoint{m->X, m->Y}), c.Local) << c.Point.X;
    if (c.Point.X == 250) {
      // A point outside a clip reaches neither the clipped frame's handler nor its children.
      EXPECT_EQ(Box(child)->HitTests, childTests);
      EXPECT_EQ(Box(clipped)->HitTests, clippedTests);
    }
  }
}

// ---- Tree building and disposal ----

TEST_F(kvDrawFramesTest, ChildIndexesFollowInsertionsAndRemovals) {
  TDrawFrame* b = Root()->InsertChild(0);
  TDrawFrame* d = Root()->AddChildAfter(b);
  TDrawFrame* a = Root()->AddChildBefore(b);
  TDrawFrame* c = Root()->AddChildAfter(b);
  // Indexes outside 0..ChildCount return null; here the count is 4.
  EXPECT_EQ(Root()->InsertChild(9), nullptr);
  EXPECT_EQ(Root()->InsertChild(-1), nullptr);
  ASSERT_EQ(Root()->ChildCount, 4);
  // The calls above leave the order a, b, c, d.
  TDrawFrame* order[] = {a, b, c, d};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Root()->Child(i), order[i]);
    EXPECT_EQ(order[i]->Index, i);
    EXPECT_EQ(order[i]->Device, Device.get());
  }
  TRef<TDrawFrame> removed = Root()->RemoveChild(1);
  EXPECT_EQ(removed.get(), b);
  EXPECT_EQ(c->Index, 1);
  // After the removal only 3 children remain, so index 3 is out of range.
  EXPECT_EQ(Root()->RemoveChild(3), nullptr);
  // A released frame takes itself out of its parent.
  c->Release();
  EXPECT_EQ(Root()->ChildCount, 2);
  EXPECT_EQ(d->Index, 1);
}

TEST_F(kvDrawFramesTest, ReleasedFrameRepaintsItsAreaAndFreesItsHandlers) {
  TDrawFrame* panel = AddBox(Root(), "panel", 10, 10, 50, 50);
  TDrawFrame* inner = AddBox(panel, "inner", 0, 0, 5, 5);
  TBoxHandler* innerHandler = Box(inner);
  Device->Layout();
  // Client 12, 12 is inside inner at 10..15, so inner becomes the hover frame.
  Device->Route(12, 12, 0, mkMove, mbNone);
  EXPECT_EQ(Device->HoverFrame, inner);
  Device->ClearRecords();
  panel->Release();
  EXPECT_EQ(Root()->ChildCount, 0);
  EXPECT_EQ(Device->HoverFrame, nullptr);
  EXPECT_EQ(innerHandler->Frame, nullptr);
  // Releasing the panel repaints its area and its child's, clears the hover frame and detaches
  // inner's handler.
  EXPECT_EQ(Device->Repaints, (std::vector<TRect>{{10, 10, 60, 60}, {10, 10, 15, 15}}));
}

// ---- Mouse routing ----

TEST_F(kvDrawFramesTest, DragOutOfAControlKeepsItsMovesAndRelease) {
  AddBox(Root(), "a", 0, 0, 50, 50);
  AddBox(Root(), "b", 100, 0, 50, 50);
  Device->Route(10, 10, fsLeftButton, mkDown, mbLeft);
  Device->Route(60, 10, fsLeftButton, mkMove, mbNone);
  Device->Route(110, 10, fsLeftButton, mkMove, mbNone);
  Device->Route(120, 10, 0, mkUp, mbLeft);
  Device->Route(121, 10, 0, mkMove, mbNone);
  // While the left button is held a keeps every move in its own coordinates, even over b; the
  // release at 120 sends a its leave, and b gets a move at the release point, local 20, 10, before
  // the next move.
  EXPECT_EQ(TakeLog(), (TDrawLog{"a: mouse 1 1 at 10,10", "a: mouse 0 0 at 60,10", "a: mouse 0 0 at 110,10",
                             "a: mouse 2 1 at 120,10", "a: leave", "b: mouse 0 0 at 20,10", "b: mouse 0 0 at 21,10"}));
  EXPECT_FALSE(Device->Mouse->Captured);
}

TEST_F(kvDrawFramesTest, CaptureWhoseButtonWasReleasedElsewhereGetsAReleaseFirst) {
  AddBox(Root(), "a", 0, 0, 50, 50);
  Device->Route(10, 10, fsRightButton, mkDown, mbRight);
  // The right button captures the mouse.
  EXPECT_TRUE(Device->Mouse->Captured);
  Device->Route(12, 10, 0, mkMove, mbNone);
  // Still over the same control: the release is all it gets.
  EXPECT_EQ(TakeLog(), (TDrawLog{"a: mouse 1 4 at 10,10", "a: mouse 2 4 at 12,10"}));
  EXPECT_FALSE(Device->Mouse->Captured);
  // The release is sent at the point of the move that found the button already up.
  EXPECT_EQ(Device->Mouse->X, 12);
}

TEST_F(kvDrawFramesTest, LeftRightAndMiddleButtonsCapture) {
  AddBox(Root(), "a", 0, 0, 50, 50);
  struct Case {
    int32_t Button;
    uint32_t Held;
    bool Captures;
  } cases[] = {{mbLeft, fsLeftButton, true},
               {mbRight, fsRightButton, true},
               {mbMiddle, fsMiddleButton, true},
               {2, 0, false},
               {3, 0, false}};
  for (const Case& c : cases) {
    Device->Route(10, 10, c.Held, mkDown, c.Button);
    EXPECT_EQ(Device->Mouse->Captured, c.Captures) << c.Button;
    EXPECT_EQ(Device->Mouse->CaptureButton, c.Captures ? c.Button : 0) << c.Button;
    Device->Route(10, 10, 0, mkUp, c.Button);
    EXPECT_FALSE(Device->Mouse->Captured) << c.Button;
  }
}

TEST_F(kvDrawFramesTest, LeaveReachesTheOldFrameBeforeTheNewGetsTheMove) {
  AddBox(Root(), "a", 0, 0, 50, 50);
  AddBox(Root(), "b", 50, 0, 50, 50);
  Device->Route(10, 10, 0, mkMove, mbNone);
  Device->Route(60, 10, 0, mkMove, mbNone);
  Device->MouseOutside(Root(), TPoint{-5, 0}, TPoint{95, 50});
  // The move from a to b sends a's leave before b's move, and MouseOutside sends b its leave and
  // clears the hover state.
  EXPECT_EQ(TakeLog(), (TDrawLog{"a: mouse 0 0 at 10,10", "a: leave", "b: mouse 0 0 at 10,10", "b: leave"}));
  EXPECT_EQ(Device->HoverFrame, nullptr);
  EXPECT_FALSE(Device->MouseInside);
}

TEST_F(kvDrawFramesTest, WheelGoesToTheLastPointWithTheKeyBits) {
  TDrawFrame* a = AddBox(Root(), "a", 0, 0, 50, 50);
  int32_t delta = 0;
  uint32_t shift = 0;
  Box(a)->OnMouse = [&](TFrameMouse* m) {
    if (m->Kind == mkWheel) {
      delta = m->WheelDelta;
      shift = m->Shift;
    }
  };
  Device->Route(10, 10, fsLeftButton | fsShiftKey, mkMove, mbNone);
  Device->MouseWheel(Root(), fsCtrl, -2);
  EXPECT_EQ(delta, -2);
  // The wheel goes to the last routed point and keeps its button bits while its key bits replace
  // the held fsShiftKey with fsCtrl.
  EXPECT_EQ(shift, fsLeftButton | fsCtrl);
  EXPECT_TRUE(Device->SetShiftBit(fsAlt, true));
  // SetShiftBit returns true only when the bit changes.
  EXPECT_FALSE(Device->SetShiftBit(fsAlt, true));
}

TEST_F(kvDrawFramesTest, HandlerReleasedInItsOwnMouseEventStaysReadableUntilTheOutermostDispatchEnds) {
  TDrawFrame* frame = Root()->AddChildAfter(nullptr);
  bool destroyed = false;
  // Detach leaves the handler's only reference with its frame, so the Release in OnMouse drops the
  // last one.
  TBoxHandler* handler = New<TBoxHandler>("a", &Log, 50, 50).Detach();
  handler->Destroyed = &destroyed;
  handler->SetFrame(frame);
  handler->OnMouse = [&](TFrameMouse*) {
    handler->Release();
    // The handler is gone (detached), but still readable.
    EXPECT_EQ(handler->Marker, 0x5157);
  };
  // Two nested dispatches: the freed handler must live until the outer one ends.
  BeginFrameDispatch();
  BeginFrameDispatch();
  Device->Route(10, 10, 0, mkMove, mbNone);
  EXPECT_EQ(frame->Handler, nullptr);
  EXPECT_EQ(handler->Frame, nullptr);
  EndFrameDispatch();
  // Ending the inner dispatch does not free the handler; ending the outer one does.
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(handler->Marker, 0x5157);
  EXPECT_EQ(handler->Name, "a");
  EndFrameDispatch();
  EXPECT_TRUE(destroyed);
}

// ---- Animation ----

TEST_F(kvDrawFramesTest, AnimationQueueRunsUntilNobodyAsksAgain) {
  TDrawFrame* a = AddBox(Root(), "a", 0, 0, 10, 10);
  TDrawFrame* b = AddBox(Root(), "b", 0, 0, 10, 10);
  Box(a)->Repeat = 2;
  EXPECT_TRUE(Box(a)->RequestAnimation());
  EXPECT_TRUE(Box(a)->RequestAnimation());
  EXPECT_TRUE(Box(b)->RequestAnimation());
  // Three requests turn animation on once; a's second request returns true but does not queue it
  // twice.
  EXPECT_EQ(Device->AnimationSwitches, (std::vector<bool>{true}));
  Device->RunAnimations();
  Device->RunAnimations();
  // Runs one and two animate a, b and then a again, and a still asks once more, so animation stays
  // on.
  EXPECT_TRUE(Device->AnimationSwitches.size() == 1);
  Device->RunAnimations();
  Device->RunAnimations();
  EXPECT_EQ(TakeLog(), (TDrawLog{"a: animate", "b: animate", "a: animate", "a: animate"}));
  // Run three animates a without a new request, the queue empties and animation turns off; run
  // four does nothing.
  EXPECT_EQ(Device->AnimationSwitches, (std::vector<bool>{true, false}));
}

TEST_F(kvDrawFramesTest, HandlersTakenOutDuringARunAreNotAnimated) {
  TDrawFrame* a = AddBox(Root(), "a", 0, 0, 10, 10);
  TDrawFrame* b = AddBox(Root(), "b", 0, 0, 10, 10);
  TDrawFrame* c = AddBox(Root(), "c", 0, 0, 10, 10);
  TDrawFrame* d = AddBox(Root(), "d", 0, 0, 10, 10);
  for (TDrawFrame* f : {a, b, c, d}) Box(f)->RequestAnimation();
  // Removing a queued handler returns true once and false when it is no longer queued.
  EXPECT_TRUE(Device->RemoveAnimation(Box(d)));
  EXPECT_FALSE(Device->RemoveAnimation(Box(d)));
  // a takes b out of the run under way and asks again for c, which still
  // waits in it: c is animated once, in this run.
  Box(a)->OnAnimate = [&] {
    EXPECT_TRUE(Device->RemoveAnimation(Box(b)));
    Box(c)->RequestAnimation();
  };
  Device->RunAnimations();
  EXPECT_EQ(TakeLog(), (TDrawLog{"a: animate", "c: animate"}));
  EXPECT_EQ(Device->AnimationSwitches, (std::vector<bool>{true, false}));
  // A frame that goes takes its handler out of the queue.
  Box(c)->RequestAnimation();
  // Releasing the frame takes its handler out of the queue, so the next run animates nothing.
  c->Release();
  Device->RunAnimations();
  EXPECT_TRUE(TakeLog().empty());
}

}  // namespace
