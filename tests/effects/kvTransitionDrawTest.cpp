/*
 * Checks T3DDrawer::DrawTransition: for a transition record and time it decides which slides are
 * drawn, whether into the frame's render target or an offscreen one, and what the effect then
 * draws. Each frame goes through a root item whose draw callback calls DrawTransition, so the
 * drawer and frame target are as in a real frame; the engine's call log is reduced to slide names,
 * a star for offscreen drawing, and one "draw" per run of vertex-list calls. Slide items also
 * record the parameters, targets, modes and layer alphas they were drawn with, for checks on
 * centring, push offsets, fades and the effecter's targets.
 */
#include "effects/kvTransitionDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "effects/kvEffectFactory.h"
#include "show/container/kvQivTypes2.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace {

// A slide that draws nothing but logs, into the engine's call log, its name
// and a star when it is drawn into a render target other than the frame's.
class TSlideItem : public TDrawItem {
 public:
  // FrameTarget points at the fixture's field, which the root item fills only when a frame starts,
  // so each draw compares against the current frame's target.
  void Create(std::string name, T3DSurface** frameTarget) {
    TDrawItem::Create();
    Name = std::move(name);
    FrameTarget = frameTarget;
  }
  // Lets a test declare the slide one opaque layer, which lets the cross-fade draw it without an
  // offscreen target.
  bool DrawsOneOpaqueLayer(const TDrawParams&) override { return OneLayer; }
  void Draw(T3DDrawer* drawer) override {
    // A target other than the frame's means the slide is rendered for an effect, and the log entry
    // then gets a star.
    const bool offscreen = drawer->Screen->Renderer->GetRenderTarget() != *FrameTarget;
    RecEngine()->Log(Name + (offscreen ? "*" : ""));
    Params.push_back(drawer->ViewParams);
    Targets.push_back(drawer->Screen->Renderer->GetRenderTarget());
    Modes.push_back(EffectDrawMode);
    LayerAlphas.push_back(drawer->LayerAlpha());
  }
  std::string Name;
  T3DSurface** FrameTarget = nullptr;
  bool OneLayer = false;
  std::vector<TDrawParams> Params;
  std::vector<T3DSurface*> Targets;  // drawn into
  std::vector<uint8_t> Modes, LayerAlphas;
};

class TDrawingRootItem : public TDrawItem {
 public:
  void Create(std::function<void(T3DDrawer*)> onDraw) {
    TDrawItem::Create();
    OnDraw = std::move(onDraw);
  }
  // Runs the callback from within the drawer's own draw pass.
  void Draw(T3DDrawer* drawer) override { OnDraw(drawer); }
  std::function<void(T3DDrawer*)> OnDraw;
};

class TFakeSlideFilter : public TSlideEffFilter {
 public:
  void Apply(TEffController*) override {}
  // Records whether both effecter targets are already held at the moment the filter is attached.
  void AttachEffecter(TCustomD3DEffecter* effecter) override {
    Calls.push_back("attach");
    TargetsHeld = effecter->GetTarget(0) && effecter->GetTarget(1);
  }
  void DetachEffecter() override { Calls.push_back("detach"); }
  void CreateResources(T3DDrawer*) override {}
  void SetProgress(float progress) override { Progress = progress; }
  void SetSlides(TDrawItem* outgoing, TDrawItem* incoming) override {
    Outgoing = outgoing;
    Incoming = incoming;
  }
  std::vector<std::string> Calls;
  bool TargetsHeld = false;
  float Progress = -1;
  TDrawItem *Outgoing = nullptr, *Incoming = nullptr;
};

// Pixel rectangle w × h, view rectangle and logical size viewWidth × h; (640, 480, 639.6) keeps
// 640 × 480 pixels over a 639.6-wide view.
TDrawParams WindowParams(float w, float h, float viewWidth) {
  TDrawParams p;
  p.PixelRect = TRect{0, 0, int32_t(w), int32_t(h)};
  p.ViewRect = TFloatRect{0, 0, viewWidth, h};
  p.LogicalSize = TFloatPoint{viewWidth, h};
  return p;
}

TRef<TQivFilter> Transition(int32_t kind, std::vector<int> flags, double time) {
  TRef<TQivEffect> effect = New<TQivEffect>(kind);
  for (int i : flags) {
    // Grows Flags to cover index i before setting it, so {2} sets Flags[2] whatever length Flags
    // had.
    if (effect->Flags.size() <= size_t(i)) effect->Flags.resize(size_t(i) + 1);
    effect->Flags[size_t(i)] = 1;
  }
  // The tests read progress as CurrentTime over the 1000 passed here, e.g. 250 gives 0.25.
  TRef<TQivFilter> transition = New<TQivFilter>(effect.get(), 1000.0, 0.1f);
  transition->CurrentTime = time;
  return transition;
}

float MinX(const TRecDraw& draw) {
  // 1e30 stands for no vertices, since any real X is smaller.
  float x = 1e30f;
  for (const TVertexParams& v : draw.Vertices) x = std::min(x, v.X);
  return x;
}

class kvTransitionDraw : public Render3DTest {
 protected:
  void SetUp() override {
    // The screen must exist before the drawer built on it; both slides get the address of the
    // fixture's FrameTarget.
    Render3DTest::SetUp();
    MakeScreen();
    Drawer = New<T3DDrawer>(Screen.get());
    Drawer->CreateShaders();
    Out = New<TSlideItem>("out", &FrameTarget);
    In = New<TSlideItem>("in", &FrameTarget);
  }
  void TearDown() override {
    // Slides and drawer are released before the base TearDown, the reverse of SetUp's order.
    Out.reset();
    In.reset();
    Drawer.reset();
    Render3DTest::TearDown();
  }
  // One frame as the engine's root item draws it; the slides and the effect
  // item's drawing ("draw", however many batches it took) in order.
  std::vector<std::string> Frame(TQivFilter* transition, const TDrawParams& window,
                                 TFloatPoint incomingSize = TFloatPoint{640, 480}) {
    TRef<TDrawingRootItem> root = New<TDrawingRootItem>([&](T3DDrawer* drawer) {
      // The frame's target is only known inside the root's draw, so it is stored there for the
      // slides to compare with.
      FrameTarget = drawer->Screen->Renderer->GetRenderTarget();
      drawer->DrawTransition(Out.get(), In.get(), transition, window, incomingSize);
    });
    // Drains earlier log entries and clears earlier draws so only this frame's are seen.
    Engine->TakeLog();
    Engine->Draws.clear();
    Drawer->DrawItemAt(root.get(), window);
    std::vector<std::string> seen;
    for (const std::string& entry : Engine->TakeLog()) {
      // Consecutive vertex-list calls collapse into one "draw" and a slide logged between them
      // starts a new one; entries beginning with out, in or effect, starred or not, are kept and
      // all others dropped.
      if (entry == "DrawVertexList") {
        if (seen.empty() || seen.back() != "draw") seen.push_back("draw");
      } else if (entry.starts_with("out") || entry.starts_with("in") || entry.starts_with("effect")) {
        seen.push_back(entry);
      }
    }
    return seen;
  }
  using Log = std::vector<std::string>;
  // A transition record at a time and what a frame then draws; Alphas are
  // the alphas the incoming slide's layers were drawn with, where checked.
  struct TFrameCase {
    const char* Name;
    int32_t Kind;
    std::vector<int> Flags;
    double Time;
    Log Expected;
    // Left empty unless a case checks the incoming slide's layer alphas.
    std::vector<uint8_t> Alphas = {};
  };

  TRef<T3DDrawer> Drawer;
  TRef<TSlideItem> Out, In;
  T3DSurface* FrameTarget = nullptr;
  // A 640 × 480 window whose view matches its pixels.
  TDrawParams Window = WindowParams(640, 480, 640);
};

TEST_F(kvTransitionDraw, WhatIsDrawnWhen) {
  // Dissolve with flag 0 renders the incoming slide offscreen and draws the mask over the outgoing
  // one; at or past the duration, or before the start, only the incoming slide is drawn plainly;
  // Gates with flag 0 swaps the roles.
  const TFrameCase cases[] = {
      {"cross-fade at 0: the mask at progress 0", ekDissolve, {0}, 0, {"out", "in*", "draw"}},
      {"cross-fade running", ekDissolve, {0}, 400, {"out", "in*", "draw"}},
      {"at the duration only the incoming slide", ekDissolve, {0}, 1000, {"in"}},
      {"before the start", ekDissolve, {0}, -5, {"in"}},
      {"no filter for the record", ekPush, {}, 500, {"in"}},
      {"reversed mask: incoming plainly, outgoing through the mask", ekGates, {0}, 500, {"in", "out*", "draw"}},
      {"push: the outgoing slide leaves, then the incoming one arrives",
       ekPush,
       {2},
       250,
       {"out*", "draw", "in*", "draw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TQivFilter> transition = Transition(c.Kind, c.Flags, c.Time);
    EXPECT_EQ(Frame(transition.get(), Window), c.Expected);
  }
  // Without a record only the outgoing slide is drawn.
  EXPECT_EQ(Frame(nullptr, Window), (Log{"out"})) << "no transition record";
}

TEST_F(kvTransitionDraw, TheCrossFadeDrawsTheIncomingSlideWithTheProgressAsAlpha) {
  for (double time : {0.0, 500.0}) {
    TRef<TQivFilter> transition = Transition(ekDissolve, {0}, time);
    Frame(transition.get(), Window);
    ASSERT_EQ(Engine->Draws.size(), 1u);
    const TVertexParams& v = Engine->Draws[0].Vertices[0];
    // One draw is made, its alpha progress × 255 truncated: time 500 gives 127.5 → 127, time 0
    // gives 0.
    EXPECT_EQ(v.Diffuse >> 24, time == 0 ? 0u : 127u);
  }
}

// An incoming slide of one opaque layer fades in without the effecter's
// target: drawn straight at the fade's alpha; other filters and the
// reversed order still take the target.
TEST_F(kvTransitionDraw, TheCrossFadeDrawsAnOpaqueLayerStraightAtItsAlpha) {
  // With an opaque one-layer incoming slide the fade draws it straight at 0, then 127, then 255
  // plainly at the end; the Gates mask with flag 4 still goes offscreen, and LayerAlpha must be
  // 255 again after each frame.
  In->OneLayer = true;
  const TFrameCase cases[] = {
      {"cross-fade at 0", ekDissolve, {0}, 0, {"out", "in"}, {0}},
      {"cross-fade half-way: the alpha truncated", ekDissolve, {0}, 500, {"out", "in"}, {127}},
      {"at the duration: plainly", ekDissolve, {0}, 1000, {"in"}, {255}},
      {"a mask filter", ekGates, {4}, 500, {"out", "in*", "draw"}, {255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    In->LayerAlphas.clear();
    TRef<TQivFilter> transition = Transition(c.Kind, c.Flags, c.Time);
    EXPECT_EQ(Frame(transition.get(), Window), c.Expected);
    EXPECT_EQ(In->LayerAlphas, c.Alphas);
    EXPECT_EQ(Drawer->LayerAlpha(), 255) << "put back";
  }
}

TEST_F(kvTransitionDraw, TheIncomingSlideIsCentredAtItsOwnSize) {
  TRef<TQivFilter> transition = Transition(ekDissolve, {0}, 1000);
  // A 400 × 300 slide in a 640 × 480 window is centred at ((640 − 400)/2, (480 − 300)/2) = (120,
  // 90), keeping the window's pixel rectangle.
  Frame(transition.get(), Window, TFloatPoint{400, 300});
  ASSERT_EQ(In->Params.size(), 1u);
  EXPECT_EQ(In->Params[0].LogicalSize.X, 400);
  EXPECT_EQ(In->Params[0].LogicalSize.Y, 300);
  EXPECT_EQ(In->Params[0].Origin.X, 120);
  EXPECT_EQ(In->Params[0].Origin.Y, 90);
  EXPECT_EQ(In->Params[0].PixelRect, Window.PixelRect);
}

TEST_F(kvTransitionDraw, PushMovesBothSlidesTheSameWay) {
  TRef<TQivFilter> transition = Transition(ekPush, {2}, 250);  // direction 1: to the right
  Frame(transition.get(), Window);
  ASSERT_EQ(Engine->Draws.size(), 2u);
  EXPECT_FLOAT_EQ(MinX(Engine->Draws[0]), 160) << "outgoing: 640 × 0.25 to the right";
  EXPECT_FLOAT_EQ(MinX(Engine->Draws[1]), -480) << "incoming: 640 × 0.25 − 640";
  // After the frame the record's filter is a TPushFilter holding Direction 1 and the frame's time
  // 250.
  auto* push = dynamic_cast<TPushFilter*>(transition->Filter.get());
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->Direction, 1) << "the reversal is undone";
  EXPECT_FLOAT_EQ(push->Time, 250);
}

// The incoming slide is rendered while the outgoing picture's draw may still
// be waiting to read its target: it goes into another one.
TEST_F(kvTransitionDraw, PushReadsEachSlideFromATargetOfItsOwn) {
  TRef<TQivFilter> transition = Transition(ekPush, {2}, 250);
  EXPECT_EQ(Frame(transition.get(), Window), (Log{"out*", "draw", "in*", "draw"}));
  ASSERT_EQ(Engine->Draws.size(), 2u);
  ASSERT_EQ(Out->Targets.size(), 1u);
  ASSERT_EQ(In->Targets.size(), 1u);
  // Each slide goes into a target of its own, and each draw samples exactly the target its slide
  // was rendered into.
  EXPECT_NE(Out->Targets[0], In->Targets[0]);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(Engine->Draws[i].Textures.size(), 1u);
    ASSERT_NE(Engine->Draws[i].Textures[0], nullptr);
  }
  EXPECT_EQ(Engine->Draws[0].Textures[0]->GetSurface(0), Out->Targets[0]) << "the outgoing picture";
  EXPECT_EQ(Engine->Draws[1].Textures[0]->GetSurface(0), In->Targets[0]) << "the incoming picture";
  auto* effecter = dynamic_cast<TCustomD3DEffecter*>(Drawer->Effecter.get());
  ASSERT_NE(effecter, nullptr);
  // After the frame the effecter holds neither target and its TargetIndex is back at 0.
  EXPECT_EQ(effecter->GetTarget(0), nullptr) << "targets given back";
  EXPECT_EQ(effecter->GetTarget(1), nullptr);
  EXPECT_EQ(effecter->TargetIndex, 0);
}

TEST_F(kvTransitionDraw, ANewViewRectangleMakesANewFilter) {
  TRef<TQivFilter> transition = Transition(ekDissolve, {0}, 500);
  Frame(transition.get(), Window);
  TRef<TRefObject> held = transition->Filter;  // its address is not reused
  TRefObject* first = held.get();
  ASSERT_NE(first, nullptr);
  // The filter's DrawRect follows the window's 640 × 480 pixels.
  EXPECT_EQ(static_cast<TDrawFilter*>(first)->DrawRect, (TRect{0, 0, 640, 480}));
  Frame(transition.get(), Window);
  EXPECT_EQ(transition->Filter.get(), first) << "same rectangle: kept";
  // 479.6 rounds to 480: still the same.
  Frame(transition.get(), WindowParams(640, 480, 639.6f));
  EXPECT_EQ(transition->Filter.get(), first);
  // Halving the window to 320 × 240 replaces the filter; the new one has DrawRect and Rect of 320
  // × 240 and Softness 32.
  Frame(transition.get(), WindowParams(320, 240, 320));
  auto* second = dynamic_cast<TDrawFilter*>(transition->Filter.get());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->DrawRect, (TRect{0, 0, 320, 240}));
  EXPECT_EQ(second->Rect, (TRect{0, 0, 320, 240}));
  EXPECT_FLOAT_EQ(second->Softness, 32);
}

TEST_F(kvTransitionDraw, AnEmptyViewRectangleDrawsTheIncomingSlidePlainly) {
  // A view width of 0.4, −10 or NaN draws only the incoming slide and creates no filter.
  for (float viewWidth : {0.4f, -10.0f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(viewWidth);
    TRef<TQivFilter> transition = Transition(ekDissolve, {0}, 500);
    EXPECT_EQ(Frame(transition.get(), WindowParams(640, 480, viewWidth)), (Log{"in"}));
    EXPECT_EQ(transition->Filter, nullptr);
  }
  // A slide used as the transition would divide its image scales by the width.
  TRef<TQivFilter> transition = Transition(ekCustom, {0}, 500);
  TRef<TFakeSlideFilter> filter = New<TFakeSlideFilter>();
  filter->Setup(TRect{0, 0, 640, 480}, 1000, 0);
  transition->Filter = filter;
  // A custom slide filter with view width 0 is neither attached nor detached, and ImageScaleX
  // stays 1.
  EXPECT_EQ(Frame(transition.get(), WindowParams(640, 480, 0)), (Log{"in"}));
  EXPECT_TRUE(filter->Calls.empty());
  EXPECT_EQ(Drawer->ImageScaleX, 1);
}

TEST_F(kvTransitionDraw, ASlideUsedAsTheTransitionDrawsOverBothRenderedSlides) {
  // 250 of 1000 ms gives progress 0.25; the filter's 1 × 1 rectangle differs from the window, yet
  // the filter is kept.
  TRef<TQivFilter> transition = Transition(ekCustom, {0}, 250);
  TRef<TFakeSlideFilter> filter = New<TFakeSlideFilter>();
  filter->Setup(TRect{0, 0, 1, 1}, 1000, 0);
  filter->DrawRect = TRect{0, 0, 1, 1};
  filter->EffectDrawMode = 1;
  TRef<TSlideItem> effectSlide = New<TSlideItem>("effect", &FrameTarget);
  filter->Item = effectSlide;
  transition->Filter = filter;
  // Both slides are rendered offscreen first, then the effect slide is drawn into the frame's own
  // target.
  EXPECT_EQ(Frame(transition.get(), Window, TFloatPoint{320, 240}), (Log{"out*", "in*", "effect"}));
  EXPECT_EQ(transition->Filter.get(), filter.get()) << "kept whatever the rectangle";
  EXPECT_FLOAT_EQ(filter->Progress, 0.25f);
  EXPECT_EQ(filter->Outgoing, Out.get());
  EXPECT_EQ(filter->Incoming, In.get());
  // Attach comes before detach, and both effecter targets are held by the time of attach.
  EXPECT_EQ(filter->Calls, (std::vector<std::string>{"attach", "detach"}));
  EXPECT_TRUE(filter->TargetsHeld);
  // While rendered, both slides carry the filter's mode, and only then.
  EXPECT_EQ(Out->Modes, (std::vector<uint8_t>{1}));
  EXPECT_EQ(In->Modes, (std::vector<uint8_t>{1}));
  EXPECT_EQ(Out->EffectDrawMode, 0);
  EXPECT_EQ(In->EffectDrawMode, 0);
  EXPECT_EQ(In->Params[0].ViewRect.Right, 640) << "the view rectangle's size in the target";
  EXPECT_EQ(effectSlide->Params[0].LogicalSize.X, 320) << "the effect slide is drawn with the incoming parameters";
  // Image scales are the incoming size over the window: 320 / 640 and 240 / 480, both 0.5.
  EXPECT_DOUBLE_EQ(Drawer->ImageScaleX, 0.5);
  EXPECT_DOUBLE_EQ(Drawer->ImageScaleY, 0.5);
  auto* effecter = dynamic_cast<TCustomD3DEffecter*>(Drawer->Effecter.get());
  ASSERT_NE(effecter, nullptr);
  EXPECT_EQ(effecter->GetTarget(0), nullptr) << "targets given back";
  EXPECT_EQ(effecter->TargetIndex, 0);
}

TEST_F(kvTransitionDraw, CardsTurnRoundAtHalfTime) {
  // Overturn switches cards at half time, 500 of 1000; reversed, 400 shows the incoming card and
  // 600 the outgoing one. For the two-slide kind the card drawn last is in front, so the first
  // half ends with the outgoing card.
  const struct {
    const char* Name;
    int32_t Kind;
    double Time;
    bool Reverse;
    Log Expected;
  } cases[] = {
      {"overturn, first half: the outgoing card", ekFlip, 400, false, {"out*", "draw"}},
      {"overturn, second half: the incoming card", ekFlip, 500, false, {"in*", "draw"}},
      {"overturn reversed, first half", ekFlip, 400, true, {"in*", "draw"}},
      {"overturn reversed, second half", ekFlip, 600, true, {"out*", "draw"}},
      {"two slides, first half: the outgoing card in front", ekSwap, 400, false, {"in*", "draw", "out*", "draw"}},
      {"two slides, second half: the incoming card in front", ekSwap, 500, false, {"out*", "draw", "in*", "draw"}},
      {"two slides reversed, first half", ekSwap, 400, true, {"out*", "draw", "in*", "draw"}},
      {"two slides reversed, second half", ekSwap, 600, true, {"in*", "draw", "out*", "draw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TQivFilter> transition = Transition(c.Kind, {0}, c.Time);
    // The filter is built before the frame so its Reverse flag can be set beforehand.
    transition->Filter = CreateTransitionFilter(TRect{0, 0, 640, 480}, transition->Effect.get(), 1000, 0.1f, nullptr);
    auto* filter = static_cast<TDrawFilter*>(transition->Filter.get());
    filter->DrawRect = TRect{0, 0, 640, 480};
    filter->Reverse = c.Reverse;
    EXPECT_EQ(Frame(transition.get(), Window), c.Expected);
  }
}

}  // namespace
