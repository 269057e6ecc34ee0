// Transitions on the OpenGL back-end (the player's units, llvmpipe): an
// incoming slide of one opaque layer is drawn straight at the cross-fade's
// alpha, and gives the pixels of the path through the effecter's target;
// push gives the pixels of both slides drawn straight at their places.
#include "effects/kvTransitionDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "effects/Dev3DEffects2.h"
#include "effects/kvOverturnEffect.h"
#include "effects/kvRollEffect2.h"
#include "imaging/SysImage.h"
#include "show/container/kvQivTypes2.h"
#include "tests/support/OffscreenDrawerTest.h"

namespace {

constexpr int32_t W = 160, H = 90;

// A picture magnified over the whole view (as a slide's background is),
// drawn at the drawer's layer alpha; it claims one opaque layer when asked.
class TPictureSlide : public TDrawItem {
 public:
  void Create(TImage* picture, bool oneLayer) {
    TDrawItem::Create();
    Picture = TRef<TImage>::Share(picture);
    OneLayer = oneLayer;
  }
  bool DrawsOneOpaqueLayer(const TDrawParams&) override { return OneLayer; }
  bool MarksItsChanges() override { return Keepable; }
  bool PaintsAllOfItsView(const TDrawParams&, T3DDrawer*) override { return Keepable; }
  bool NeedsRedraw() override { return Changed != 0; }
  void Draw(T3DDrawer* drawer) override {
    ++Draws;
    Changed = 0;
    if (drawer->Screen->Renderer->GetRenderTarget() != FrameTarget) DrawnOffscreen = true;
    TImageDrawParams params;
    params.Opacity = drawer->LayerAlpha() / 255.0f * 100;
    const float sx = float(W) / float(Picture->Info.Size.X), sy = float(H) / float(Picture->Info.Size.Y);
    drawer->DrawImage(Picture.get(), T3DPoint{Shift.X, Shift.Y, 0}, TFloatPoint{0, 0}, T3DPoint{sx, 0, 0},
                      T3DPoint{0, sy, 0}, params);
  }
  TRef<TImage> Picture;
  TFloatPoint Shift{0, 0};  // where the picture's top-left lies in the view
  bool OneLayer = false;
  // Says so when it changes, and covers its view: a transition may keep
  // its render from frame to frame.
  bool Keepable = false;
  int32_t Draws = 0;
  T3DSurface* FrameTarget = nullptr;
  bool DrawnOffscreen = false;
};

// The largest difference of one colour channel between two frames.
int32_t WorstChannel(const TSysBitmap* a, const TSysBitmap* b, int32_t width, int32_t height) {
  int32_t worst = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const TARGB p = reinterpret_cast<const TARGB*>(a->Row(y))[x];
      const TARGB q = reinterpret_cast<const TARGB*>(b->Row(y))[x];
      for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int((p >> shift) & 255) - int((q >> shift) & 255)));
    }
  return worst;
}

// A small opaque picture of four colour bands and a gradient.
TRef<TImage> Picture(uint32_t seed) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(16, 9, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 16; ++x)
      reinterpret_cast<TARGB*>(bitmap->Row(y))[x] =
          MakeARGB(uint8_t((x * 16 + seed) & 255), uint8_t(y * 28), uint8_t((seed * 3 + x * y * 5) & 255), 255);
  return SysImageFromBitmap(bitmap.get(), true, u"slide.png");
}

class kvTransitionDrawGL : public OffscreenDrawerTest {
 protected:
  kvTransitionDrawGL() : OffscreenDrawerTest(W, H) {}
  // The fade at time (of 1000 ms) from a picture slide to another, read back.
  TRef<TSysBitmap> Fade(double time, TPictureSlide* outgoing, TPictureSlide* incoming) {
    TRef<TQivEffect> effect = New<TQivEffect>(ekDissolve);
    TRef<TQivFilter> transition = New<TQivFilter>(effect.get(), 1000.0, 0.1f);
    transition->CurrentTime = time;
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      outgoing->FrameTarget = incoming->FrameTarget = d->Screen->Renderer->GetRenderTarget();
      d->DrawTransition(outgoing, incoming, transition.get(), Params, TFloatPoint{W, H});
    });
    return Compose(root.get());
  }
  // The transition at time from one slide to another, read back.
  TRef<TSysBitmap> Frame(TQivFilter* transition, double time, TDrawItem* outgoing, TDrawItem* incoming,
                         TFloatPoint incomingSize = TFloatPoint{W, H}) {
    transition->CurrentTime = time;
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      d->DrawTransition(outgoing, incoming, transition, Params, incomingSize);
    });
    return Compose(root.get());
  }
  // The same frame from fresh slides of the two pictures that keep nothing.
  TRef<TSysBitmap> FrameAnew(TQivFilter* transition, double time, TImage* first, TImage* second,
                             TFloatPoint incomingSize = TFloatPoint{W, H}) {
    TRef<TPictureSlide> outgoing = New<TPictureSlide>(first, false);
    TRef<TPictureSlide> incoming = New<TPictureSlide>(second, false);
    return Frame(transition, time, outgoing.get(), incoming.get(), incomingSize);
  }
  static TRef<TQivFilter> Transition(uint8_t kind, int flag) {
    TRef<TQivEffect> effect = New<TQivEffect>(kind);
    effect->Flags.resize(12);
    effect->Flags[size_t(flag)] = 1;
    if (kind == ekCurling) effect->FloatParams = {0.15f, 0.5f};
    return New<TQivFilter>(effect.get(), 1000.0, 0.1f);
  }
};

// Slides that draw the same from frame to frame are rendered once for a
// transition and shown from those renders in its later frames (a slide
// under the filter copied texel for pixel): every frame has the pixels of
// rendering both slides anew. Each family with its own way of using the
// slides, frames in a row, the cards turning round half-way.
TEST_F(kvTransitionDrawGL, SlidesKeptFromFrameToFrameGiveThePixelsOfRenderingThemAnew) {
  TRef<TImage> first = Picture(0), second = Picture(90);
  const struct {
    const char* Name;
    uint8_t Kind;
    int Flag;
  } cases[] = {{"clock", ekHourhand, 6}, {"broom", ekHourhand, 2}, {"shapes", ekShapes, 3},
               {"gates", ekGates, 2},     {"gates reversed", ekGates, 0}, {"page", ekPage, 0},
               {"mosaic", ekMosaic, 0},   {"push", ekPush, 1},          {"curling", ekCurling, 5},
               {"flip", ekFlip, 0},       {"swap", ekSwap, 0}};
  for (const auto& c : cases) {
    TRef<TQivFilter> transition = Transition(c.Kind, c.Flag);
    TRef<TPictureSlide> keptOut = New<TPictureSlide>(first.get(), false);
    TRef<TPictureSlide> keptIn = New<TPictureSlide>(second.get(), false);
    keptOut->Keepable = keptIn->Keepable = true;
    for (double time : {3.3, 437.7, 871.9}) {
      SCOPED_TRACE(testing::Message() << c.Name << " at " << time << " ms");
      TRef<TSysBitmap> kept = Frame(transition.get(), time, keptOut.get(), keptIn.get());
      TRef<TSysBitmap> anew = FrameAnew(transition.get(), time, first.get(), second.get());
      ASSERT_TRUE(kept && anew);
      EXPECT_EQ(WorstChannel(kept.get(), anew.get(), W, H), 0) << "largest channel difference";
    }
    // A card transition shows its incoming slide only from half-way.
    EXPECT_EQ(keptOut->Draws, 1) << c.Name << ": draws of the outgoing slide";
    EXPECT_LE(keptIn->Draws, 1) << c.Name << ": draws of the incoming slide";
    EXPECT_GT(keptOut->Draws + keptIn->Draws, 1) << c.Name << ": both slides shown";
  }
}

// A kept render serves only while the slide draws what it drew into it.
TEST_F(kvTransitionDrawGL, AKeptSlideIsRenderedAgainOnceItMayDrawOtherwise) {
  TRef<TImage> first = Picture(0), second = Picture(90);
  const struct {
    const char* Name;
    std::function<void(TPictureSlide* incoming, TFloatPoint& size)> Between;
    int32_t Draws;  // of the incoming slide in the second frame
  } cases[] = {
      {"nothing changed", [](TPictureSlide*, TFloatPoint&) {}, 0},
      {"marked changed", [](TPictureSlide* in, TFloatPoint&) { in->Changed = 1; }, 1},
      {"drawn elsewhere meanwhile",
       [this](TPictureSlide* in, TFloatPoint&) {
         TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) { d->DrawItemAt(in, Params); });
         Compose(root.get());
       },
       1},
      {"at another size", [](TPictureSlide*, TFloatPoint& size) { size = TFloatPoint{W - 20, H - 10}; }, 1},
      {"changing unmarked", [](TPictureSlide* in, TFloatPoint&) { in->Keepable = false; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TQivFilter> transition = Transition(ekGates, 2);
    TRef<TPictureSlide> outgoing = New<TPictureSlide>(first.get(), false);
    TRef<TPictureSlide> incoming = New<TPictureSlide>(second.get(), false);
    outgoing->Keepable = incoming->Keepable = true;
    TFloatPoint size{W, H};
    ASSERT_TRUE(Frame(transition.get(), 300, outgoing.get(), incoming.get(), size));
    c.Between(incoming.get(), size);
    const int32_t before = incoming->Draws;
    TRef<TSysBitmap> kept = Frame(transition.get(), 600, outgoing.get(), incoming.get(), size);
    EXPECT_EQ(incoming->Draws - before, c.Draws);
    TRef<TSysBitmap> anew = FrameAnew(transition.get(), 600, first.get(), second.get(), size);
    ASSERT_TRUE(kept && anew);
    EXPECT_EQ(WorstChannel(kept.get(), anew.get(), W, H), 0) << "largest channel difference";
  }
}

// The unseen frame drawn ahead of a transition for the driver's code
// renders its slides whole (its own pixels go to one corner): the first
// frame seen finds them rendered.
TEST_F(kvTransitionDrawGL, AnUnseenFrameForTheDriversCodeRendersTheSlidesForTheFirstFrame) {
  TRef<TImage> first = Picture(0), second = Picture(90);
  TRef<TPictureSlide> outgoing = New<TPictureSlide>(first.get(), false);
  TRef<TPictureSlide> incoming = New<TPictureSlide>(second.get(), false);
  outgoing->Keepable = incoming->Keepable = true;
  TRef<TQivFilter> transition = Transition(ekShapes, 3);
  transition->CurrentTime = 0;
  TRef<TFunctionItem> unseen = New<TFunctionItem>([&](T3DDrawer* d) {
    d->DrawTransition(outgoing.get(), incoming.get(), transition.get(), Params, TFloatPoint{W, H});
  });
  Drawer->DrawFrame(unseen.get(), Params, TFramePurpose::CodeOnly);
  const int32_t before = outgoing->Draws + incoming->Draws;
  TRef<TSysBitmap> kept = Frame(transition.get(), 500, outgoing.get(), incoming.get());
  EXPECT_EQ(outgoing->Draws + incoming->Draws, before) << "slides drawn in the first frame";
  TRef<TSysBitmap> anew = FrameAnew(transition.get(), 500, first.get(), second.get());
  ASSERT_TRUE(kept && anew);
  EXPECT_EQ(WorstChannel(kept.get(), anew.get(), W, H), 0) << "largest channel difference";
}

TEST_F(kvTransitionDrawGL, AnOpaqueIncomingSlideDrawnStraightGivesThePixelsOfTheTargetPath) {
  TRef<TImage> first = Picture(0), second = Picture(90);
  TRef<TPictureSlide> outgoing = New<TPictureSlide>(first.get(), false);
  TRef<TPictureSlide> layered = New<TPictureSlide>(second.get(), true);
  TRef<TPictureSlide> plain = New<TPictureSlide>(second.get(), false);
  for (double time : {0.0, 120.0, 500.0, 870.0}) {
    SCOPED_TRACE(testing::Message() << "at " << time << " ms");
    layered->DrawnOffscreen = plain->DrawnOffscreen = false;
    TRef<TSysBitmap> direct = Fade(time, outgoing.get(), layered.get());
    TRef<TSysBitmap> through = Fade(time, outgoing.get(), plain.get());
    ASSERT_TRUE(direct && through);
    EXPECT_FALSE(layered->DrawnOffscreen) << "drawn straight into the frame";
    EXPECT_TRUE(plain->DrawnOffscreen) << "drawn into the effecter's target";
    EXPECT_EQ(Drawer->LayerAlpha(), 255) << "the layer alpha is put back";
    EXPECT_EQ(WorstChannel(direct.get(), through.get(), W, H), 0) << "largest channel difference";
  }
}

// Push moves both slides: each frame holds the outgoing picture moved on by
// the progress and the incoming one behind it, as if each were drawn
// straight at its place. Every direction, and two frames in a row, so that
// a frame sampling a target the other slide was rendered into shows.
TEST_F(kvTransitionDrawGL, PushShowsBothSlidesAtTheirPlaces) {
  TRef<TImage> first = Picture(0), second = Picture(90);
  TRef<TPictureSlide> outgoing = New<TPictureSlide>(first.get(), false);
  TRef<TPictureSlide> incoming = New<TPictureSlide>(second.get(), false);
  const struct {
    const char* Name;
    int Flag;
    float Dx, Dy;  // the incoming slide's travel
  } cases[] = {{"to the right", 2, 1, 0}, {"to the left", 0, -1, 0}, {"down", 3, 0, 1}, {"up", 1, 0, -1}};
  for (const auto& c : cases) {
    TRef<TQivEffect> effect = New<TQivEffect>(ekPush);
    effect->Flags.resize(size_t(c.Flag) + 1);
    effect->Flags[size_t(c.Flag)] = 1;
    TRef<TQivFilter> transition = New<TQivFilter>(effect.get(), 1000.0, 0.1f);
    for (double time : {200.0, 600.0}) {  // whole pixels in both directions
      SCOPED_TRACE(testing::Message() << c.Name << " at " << time << " ms");
      transition->CurrentTime = time;
      outgoing->Shift = incoming->Shift = TFloatPoint{0, 0};
      TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
        outgoing->FrameTarget = incoming->FrameTarget = d->Screen->Renderer->GetRenderTarget();
        d->DrawTransition(outgoing.get(), incoming.get(), transition.get(), Params, TFloatPoint{W, H});
      });
      TRef<TSysBitmap> pushed = Compose(root.get());
      // The same places drawn straight.
      const float p = float(time / 1000);
      outgoing->Shift = TFloatPoint{c.Dx * p * W, c.Dy * p * H};
      incoming->Shift = TFloatPoint{c.Dx * (p - 1) * W, c.Dy * (p - 1) * H};
      TRef<TFunctionItem> straight = New<TFunctionItem>([&](T3DDrawer* d) {
        d->DrawItemAt(outgoing.get(), Params);
        d->DrawItemAt(incoming.get(), Params);
      });
      TRef<TSysBitmap> expected = Compose(straight.get());
      ASSERT_TRUE(pushed && expected);
      EXPECT_EQ(WorstChannel(pushed.get(), expected.get(), W, H), 0) << "largest channel difference";
    }
  }
}

// A push, and a shape, render only the part of a slide that they show:
// what their targets held before never reaches the frame. Both targets are
// filled with one colour, then another, before the same frame; every push
// direction, at moves of fractions of a pixel, and shapes growing and
// shrinking.
TEST_F(kvTransitionDrawGL, PushAndShapesReadNothingTheirTargetsHeldBefore) {
  TRef<TImage> first = Picture(0), second = Picture(90);
  TRef<TPictureSlide> outgoing = New<TPictureSlide>(first.get(), false);
  TRef<TPictureSlide> incoming = New<TPictureSlide>(second.get(), false);
  // Kept renders too: their targets are never the pool's to lend.
  auto* effecter = dynamic_cast<TCustomD3DEffecter*>(Drawer->Effecter.get());
  ASSERT_NE(effecter, nullptr);
  auto fill = [&](TARGB colour) {
    TRef<TRenderTargetTexture> a = effecter->OwnPool->Acquire(Drawer->Screen);
    TRef<TRenderTargetTexture> b = effecter->OwnPool->Acquire(Drawer->Screen);
    for (TRenderTargetTexture* target : {a.get(), b.get()}) {
      Drawer->Screen->SetRenderTarget(target->GetDeviceTexture(), 0, 0);
      const TRect whole{0, 0, target->Width, target->Height};
      Drawer->Screen->Renderer->Clear(std::span<const TRect>(&whole, 1), colour, 1, cfTarget);
      Drawer->Screen->SetRenderTarget(nullptr, 0, 0);
    }
    effecter->OwnPool->Release(b.get());
    effecter->OwnPool->Release(a.get());
  };
  const struct {
    uint8_t Kind;
    int Flag;
  } cases[] = {{ekPush, 0}, {ekPush, 1}, {ekPush, 2}, {ekPush, 3}, {ekPage, 0}, {ekPage, 1}, {ekPage, 4},
               {ekGates, 0}, {ekGates, 2}, {ekGates, 5}, {ekShapes, 0}, {ekShapes, 1}, {ekShapes, 2}};
  for (bool keepable : {false, true})
  for (const auto& c : cases) {
    outgoing->Keepable = incoming->Keepable = keepable;
    const int flag = c.Flag;
    TRef<TQivEffect> effect = New<TQivEffect>(c.Kind);
    effect->Flags.resize(size_t(flag) + 1);
    effect->Flags[size_t(flag)] = 1;
    TRef<TQivFilter> transition = New<TQivFilter>(effect.get(), 1000.0, 0.1f);
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      d->DrawTransition(outgoing.get(), incoming.get(), transition.get(), Params, TFloatPoint{W, H});
    });
    for (double time : {3.3, 437.7, 871.9}) {
      SCOPED_TRACE(testing::Message() << "kind " << int(c.Kind) << ", flag " << flag << " at " << time << " ms"
                                      << (keepable ? ", slides kept" : ""));
      transition->CurrentTime = time;
      ASSERT_TRUE(Compose(root.get())) << "the effecter's targets are made";
      fill(0xFFFF00FFu);
      TRef<TSysBitmap> magenta = Compose(root.get());
      fill(0xFF00FF00u);
      TRef<TSysBitmap> green = Compose(root.get());
      ASSERT_TRUE(magenta && green);
      int32_t differing = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
          differing += reinterpret_cast<const TARGB*>(magenta->Row(y))[x] !=
                       reinterpret_cast<const TARGB*>(green->Row(y))[x];
      EXPECT_EQ(differing, 0) << "pixels that show what the targets held";
    }
  }
}

// A page rolling over a slide leaves no pixel of the frame undrawn: the
// slide under it is drawn wherever the page does not cover it. The frame
// is cleared to one colour, then another, before the same transition;
// every axis, unrolling and rolling up, flat and with depth.
TEST_F(kvTransitionDrawGL, ARollLeavesNoPixelOfTheFrameUndrawn) {
  TRef<TImage> first = Picture(0), second = Picture(90);
  TRef<TPictureSlide> outgoing = New<TPictureSlide>(first.get(), false);
  TRef<TPictureSlide> incoming = New<TPictureSlide>(second.get(), false);
  for (int flag : {3, 5, 6, 8})
    for (bool reverse : {false, true})
      for (bool depth : {false, true}) {
        TRef<TQivEffect> effect = New<TQivEffect>(ekCurling);
        effect->Flags.resize(12);
        effect->Flags[size_t(flag)] = 1;
        effect->Flags[1] = reverse;
        effect->Flags[11] = depth;
        effect->FloatParams = {0.15f, 0.5f};
        TRef<TQivFilter> transition = New<TQivFilter>(effect.get(), 1000.0, 0.1f);
        TARGB background = 0;
        TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
          d->ClearRect(background, TRect{0, 0, W, H});
          d->DrawTransition(outgoing.get(), incoming.get(), transition.get(), Params, TFloatPoint{W, H});
        });
        for (double time : {3.3, 437.7, 871.9, 996.1}) {
          SCOPED_TRACE(testing::Message() << "flag " << flag << (reverse ? ", rolling up" : ", unrolling")
                                          << (depth ? ", with depth" : "") << " at " << time << " ms");
          transition->CurrentTime = time;
          background = 0xFFFF00FFu;
          ASSERT_TRUE(Compose(root.get())) << "the filter is made and prepared";
          TRef<TSysBitmap> magenta = Compose(root.get());
          background = 0xFF00FF00u;
          TRef<TSysBitmap> green = Compose(root.get());
          ASSERT_TRUE(magenta && green);
          int32_t differing = 0;
          for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
              differing += reinterpret_cast<const TARGB*>(magenta->Row(y))[x] !=
                           reinterpret_cast<const TARGB*>(green->Row(y))[x];
          EXPECT_EQ(differing, 0) << "pixels that show the cleared frame";
        }
      }
}

// The card transitions' edges at an angle: drawn with their one-pixel
// fringe and without it (as before), from white slides over the black
// background. The view is the effecter's target size exactly, so nothing
// but the fringe can blend a card with the background.
class kvCardEdgesGL : public OffscreenDrawerTest {
 protected:
  static constexpr int32_t CW = 256, CH = 128;
  kvCardEdgesGL() : OffscreenDrawerTest(CW, CH) {}
  // The filter's frame at time from the white slide to itself; with
  // overBlack, from nothing (the cleared frame) to the white slide.
  TRef<TSysBitmap> Frame(TDrawFilter* filter, double time, bool smooth, bool overBlack = false) {
    // The slides live as long as the test: a kept render is found by its
    // slide, and a new slide at a gone one's address would find its render.
    if (!White) {
      TRef<TSysBitmap> bitmap = NewSysBitmap(4, 4, PixelFormatA8R8G8B8);
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) reinterpret_cast<TARGB*>(bitmap->Row(y))[x] = 0xFFFFFFFFu;
      White = SysImageFromBitmap(bitmap.get(), true, u"white.png");
      Slide = New<TFunctionItem>([this](T3DDrawer* d) {
        d->DrawImage(White.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{CW / 4.0f, 0, 0},
                     T3DPoint{0, CH / 4.0f, 0}, TImageDrawParams{});
      });
      Nothing = New<TFunctionItem>([](T3DDrawer*) {});
    }
    TRef<TQivEffect> effect = New<TQivEffect>(ekFlip);
    TRef<TQivFilter> transition = New<TQivFilter>(effect.get(), 1000.0, 0.1f);
    transition->CurrentTime = time;
    filter->Setup(TRect{0, 0, CW, CH}, 1000, 0);
    filter->DrawRect = TRect{0, 0, CW, CH};
    transition->Filter = TRef<TRefObject>::Share(filter);
    TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
      auto* effecter = dynamic_cast<TCustomD3DEffecter*>(d->Effecter.get());
      ASSERT_NE(effecter, nullptr);
      effecter->SmoothEdges = smooth;
      // Nothing beneath: the frame's pixels beside the page are the clear's.
      if (overBlack) d->ClearRect(0xFF000000u, TRect{0, 0, CW, CH});
      d->DrawTransition(overBlack ? Nothing.get() : Slide.get(), Slide.get(), transition.get(), Params,
                        TFloatPoint{CW, CH});
    });
    return Compose(root.get());
  }
  TRef<TImage> White;
  TRef<TFunctionItem> Slide, Nothing;
  static int32_t Green(const TSysBitmap* b, int32_t x, int32_t y) {
    return int32_t((reinterpret_cast<const TARGB*>(b->Row(y))[x] >> 8) & 255);
  }
};

TEST_F(kvCardEdgesGL, EdgesAtAnAngleBlendIntoTheBackgroundOverOnePixel) {
  const struct {
    const char* Name;
    TRef<TDrawFilter> Filter;
    double Time;
  } cases[] = {{"overturn about the upright axis", New<TOverturnEffect>(1, 0.5f, false, false), 250},
               {"overturn about the level axis", New<TOverturnEffect>(3, 0.5f, true, false), 700},
               {"two slides moving up and down, tilted", New<TTwoSlidesEffect>(3, 0.3f, 0.2f, 40.0f), 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TSysBitmap> hard = Frame(c.Filter.get(), c.Time, false);
    TRef<TSysBitmap> smooth = Frame(c.Filter.get(), c.Time, true);
    ASSERT_TRUE(hard && smooth);
    // The cards' brightest grey; a blend lies well between it and black.
    int32_t card = 0;
    for (int32_t y = 0; y < CH; ++y)
      for (int32_t x = 0; x < CW; ++x) card = std::max(card, Green(hard.get(), x, y));
    ASSERT_GT(card, 64);
    auto blends = [&](const TSysBitmap* b) {
      int32_t count = 0;
      for (int32_t y = 0; y < CH; ++y)
        for (int32_t x = 0; x < CW; ++x) {
          const int32_t g = Green(b, x, y);
          if (g * 20 > card && g * 20 < card * 19) ++count;
        }
      return count;
    };
    EXPECT_EQ(blends(hard.get()), 0) << "hard edges: background or card, nothing between";
    EXPECT_GT(blends(smooth.get()), 150) << "pixels between background and card along the edges";
    // Only background pixels touching a card change: the cards' insides and
    // the background away from them stay as they were.
    int32_t changed = 0;
    for (int32_t y = 0; y < CH; ++y)
      for (int32_t x = 0; x < CW; ++x) {
        if (reinterpret_cast<const TARGB*>(hard->Row(y))[x] == reinterpret_cast<const TARGB*>(smooth->Row(y))[x])
          continue;
        ++changed;
        bool besideCard = false;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < CW && ny < CH && Green(hard.get(), nx, ny) > 0) besideCard = true;
          }
        EXPECT_EQ(Green(hard.get(), x, y), 0) << x << "," << y << " was background";
        EXPECT_TRUE(besideCard) << x << "," << y << " touches a card";
        if (HasFailure()) return;
      }
    EXPECT_GT(changed, 0);
  }
}

// A page roll's silhouette, where the cylinder's front ends and what lies
// beneath the page shows beyond it, crosses the view at an angle on a
// diagonal roll: it fades into the black beneath over one pixel, as the
// cards' edges do: black pixels beside the page take some of it (without
// the silhouette's fringe, only the few at the page's ends did).
TEST_F(kvCardEdgesGL, ARollsSilhouetteBlendsIntoWhatLiesBeneathOverOnePixel) {
  const struct {
    const char* Name;
    int32_t Mode, Direction;
    bool Depth;
  } cases[] = {{"diagonal from the top-left corner", 15, 1, false},
               {"diagonal from another corner", 15, 3, false},
               {"diagonal with depth", 15, 2, true},
               {"diagonal from the fourth corner, with depth", 15, 4, true}};
  for (const auto& c : cases) {
    for (double time : {300.0, 600.0}) {
      SCOPED_TRACE(testing::Message() << c.Name << " at " << time << " ms");
      auto roll = [&] {
        TRef<TRollEffect2> r = New<TRollEffect2>(c.Mode, c.Direction);
        r->Radius = CW / 8;
        r->Depth = c.Depth;
        r->DepthScale = 0.125f;
        return r;
      };
      TRef<TSysBitmap> hard = Frame(roll().get(), time, false, true);
      TRef<TSysBitmap> smooth = Frame(roll().get(), time, true, true);
      ASSERT_TRUE(hard && smooth);
      int32_t blended = 0;
      for (int32_t y = 0; y < CH; ++y)
        for (int32_t x = 0; x < CW; ++x) {
          if (Green(hard.get(), x, y) != 0 || Green(smooth.get(), x, y) == 0) continue;
          // Background that took some of the page: one pixel out at 45
          // degrees reaches two along a row or column.
          int32_t page = 0;
          for (int32_t dy = -2; dy <= 2; ++dy)
            for (int32_t dx = -2; dx <= 2; ++dx) {
              const int32_t nx = x + dx, ny = y + dy;
              if (nx >= 0 && ny >= 0 && nx < CW && ny < CH) page = std::max(page, Green(hard.get(), nx, ny));
            }
          EXPECT_GT(page, 0) << x << "," << y << " lies beside the page";
          EXPECT_LT(Green(smooth.get(), x, y), page) << x << "," << y << " lies between the page and the black";
          if (HasFailure()) return;
          ++blended;
        }
      // The silhouette crosses at least half the view's height.
      EXPECT_GT(blended, CH / 2) << "pixels between what lies beneath and the page along the silhouette";
    }
  }
}
}  // namespace
