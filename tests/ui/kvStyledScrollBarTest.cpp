/*
 * Tests the styled scroll bar: thumb layout from position and page size, hit-testing of its parts,
 * timed arrow and page repeats, thumb dragging and arrow glyph painting. The fixture swaps the
 * global tick source for ScrollTestTicks so Tick can advance time by exact milliseconds before
 * running the device's animations, and its destructor puts the old source back. Bars come from
 * CreateScrollBarProc, which the first test checks is the styled factory, and each bar's change
 * events are counted. TScrollBarSurface records the image and point of every DrawImageAt so tests
 * can check what is painted where.
 */
#include "ui/kvStyledScrollBar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/kvTimer2.h"
#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class TScrollBarSurface : public TFrameRecordingSurface {
 public:
  void DrawImageAt(TImage* image, const TRect&, int32_t x, int32_t y) override {
    Images.push_back(image);
    Points.push_back(TPoint{x, y});
  }
  std::vector<TImage*> Images;
  std::vector<TPoint> Points;
};

// The clock in the tests' hands.
uint32_t ScrollTicks = 0;
// Tick source handed to SetTickSource; it returns whatever the tests last stored in ScrollTicks.
uint32_t ScrollTestTicks() { return ScrollTicks; }

class kvStyledScrollBarTest : public ::testing::Test {
 protected:
  // The source is swapped before any bar exists and restored on destruction, so code running
  // outside this fixture keeps the previous source.
  kvStyledScrollBarTest() { OldSource = SetTickSource(&ScrollTestTicks); }
  ~kvStyledScrollBarTest() override { SetTickSource(OldSource); }

  // A vertical bar 16 × 216 at (100, 0): a 184-pixel track between the
  // arrows; with a quarter page the thumb is 46 long and moves over 138.
  TStyledScrollBar* AddBar(uint8_t kind = sbVertical) {
    // The bar's thickness comes from its style: the asserts show a vertical bar 16 wide even
    // though SetSize asks for 100.
    auto* bar = static_cast<TStyledScrollBar*>(CreateScrollBarProc(F.Root->CreateChildFrame(), kind, u"bar"));
    bar->GetEvents()->Subscribe(ceChange, Changes.get());
    // This two-integer SetPosition moves the control; the call with floats below sets the scroll
    // position and page size.
    bar->SetPosition(100, 0);
    if (kind == sbHorizontal)
      bar->SetSize(216, 100);
    else
      bar->SetSize(100, 216);
    bar->SetPosition(0, 0.25f, false);
    return bar;
  }
  // One animation tick after ms milliseconds.
  void Tick(uint32_t ms) {
    ScrollTicks += ms;
    // The bar's repeats happen during RunAnimations, after the clock has been moved forward.
    F.Device->RunAnimations();
  }

  TStyledFixture F{96, false, ScrollStylesText()};
  TRef<TCounter> Changes = New<TCounter>();
  TTickSource OldSource = nullptr;
};

TEST_F(kvStyledScrollBarTest, ThumbFollowsPositionAndPageSize) {
  ASSERT_EQ(CreateScrollBarProc, &CreateStyledScrollBar);
  TStyledScrollBar* v = AddBar();
  TStyledScrollBar* h = AddBar(sbHorizontal);
  EXPECT_EQ(v->GetName(), u"bar");
  EXPECT_EQ(v->Width, 16);
  EXPECT_EQ(h->Height, 16);
  // Thumb start is 16 plus position × (184 − length): 0.5 with length 46 gives 16 + 69 = 85, and a
  // page of 0 gives the minimum length 16, so 16 + 0.5 × 168 = 100. A NaN position acts as 0, and
  // −3 with page 7 clamps to a thumb filling the track.
  struct Case {
    float Position, PageSize;
    int32_t Start, Length;
  } cases[] = {
      {0, 0.25f, 16, 46}, {1, 0.25f, 154, 46},           {0.5f, 0.25f, 85, 46}, {0.5f, 0, 100, 16},
      {0, 1, 16, 184},    {std::nanf(""), 0.5f, 16, 92}, {-3, 7, 16, 184},
  };
  for (const Case& c : cases) {
    v->SetPosition(c.Position, c.PageSize, false);
    h->SetPosition(c.Position, c.PageSize, false);
    EXPECT_EQ(v->Thumb->GetBoundsRect(), (TRect{0, c.Start, 16, c.Start + c.Length}))
        << c.Position << " " << c.PageSize;
    EXPECT_EQ(h->Thumb->GetBoundsRect(), (TRect{c.Start, 0, c.Start + c.Length, 16})) << c.Position;
  }
  // New styles keep the layout.
  v->StylesChanged();
  // After StylesChanged the thumb again shares the bar's style and keeps the last layout, which is
  // the full-track thumb from the −3, 7 case.
  EXPECT_EQ(v->Thumb->Style, v->Style);
  EXPECT_EQ(v->Thumb->GetBoundsRect(), (TRect{0, 16, 16, 200}));
  // A bar too short for its arrows keeps a thumb as long as it is thick.
  for (int32_t length : {40, 20, 0}) {
    // At length 40 the two arrows leave 8 pixels of track, yet the thumb stays 16 long; painting
    // must cope with lengths down to 0.
    v->SetSize(16, length);
    EXPECT_EQ(v->Thumb->Height, 16) << length;
    v->SetPosition(0.5f, 0.5f, false);
    TRef<TScrollBarSurface> surface = New<TScrollBarSurface>();
    v->Paint(surface.get());
  }
}

TEST_F(kvStyledScrollBarTest, PartsAndTheThumbBetweenThem) {
  TStyledScrollBar* v = AddBar();
  v->SetPosition(0.5f, 0.25f, false);  // thumb 85..131
  struct Case {
    int32_t Y, Part;
  } cases[] = {{0, spArrow1},      {15, spArrow1},     {16, spPageBefore}, {84, spPageBefore}, {108, spNone},
               {135, spPageAfter}, {199, spPageAfter}, {200, spArrow2},    {215, spArrow2},    {216, spNone}};
  // (8, y) runs down the middle of the bar; y 108 is on the thumb and 216 is one past the bar's
  // end.
  for (const Case& c : cases) EXPECT_EQ(v->PartAt(8, c.Y), c.Part) << c.Y;
  // x = −1 lies left of the bar.
  EXPECT_EQ(v->PartAt(-1, 5), spNone);
  // The page area reaches under the thumb's rounded corner.
  EXPECT_EQ(v->PartAt(0, 86), spPageBefore);
  // Wheel records pass the bar and its thumb to the control beneath.
  TRef<TCounter> rootMouse = New<TCounter>();
  F.Root->GetEvents()->Subscribe(ceMouse, rootMouse.get());
  for (int32_t y : {5, 108, 150}) {
    int32_t before = rootMouse->Count;
    // Points at y 5, 108 and 150 fall on the arrow, the thumb and the page area; each wheel record
    // must still reach the root exactly once.
    F.Mouse(108, y, mkWheel, 1);
    EXPECT_EQ(rootMouse->Count, before + 1) << y;
  }
}

TEST_F(kvStyledScrollBarTest, ArrowRepeatsAfterTheDelayThenAtTheRate) {
  TStyledScrollBar* v = AddBar();
  F.Move(108, 212);
  F.Press(108, 212);
  // One arrow step is 0.01 and fires a change immediately on the press.
  EXPECT_FLOAT_EQ(v->Position, 0.01f);
  EXPECT_EQ(Changes->Count, 1);
  EXPECT_EQ(v->PressedPart, spArrow2);
  // Nothing until more than 450 ms after the press.
  Tick(300);
  Tick(150);
  EXPECT_EQ(Changes->Count, 1);
  // The delay and the rate are strict: nothing fires after exactly 450 or 50 ms, and one more
  // millisecond steps.
  Tick(1);
  EXPECT_EQ(Changes->Count, 2);
  Tick(50);
  EXPECT_EQ(Changes->Count, 2);
  Tick(1);
  EXPECT_EQ(Changes->Count, 3);
  // Ticks further apart than the rate step once each.
  Tick(200);
  EXPECT_EQ(Changes->Count, 4);
  // Off the arrow pauses; back on steps at once.
  F.Move(108, 5, true);
  Tick(100);
  EXPECT_EQ(Changes->Count, 4);
  // Leaving the arrow resets the repeat count even though the button is still held.
  EXPECT_EQ(v->RepeatCount, 0);
  F.Move(108, 212, true);
  EXPECT_EQ(Changes->Count, 5);
  F.Release(108, 212);
  EXPECT_EQ(v->PressedPart, spNone);
  EXPECT_EQ(v->RepeatCount, 0);
  Tick(100);
  Tick(100);
  EXPECT_EQ(Changes->Count, 5);
  // Five steps of 0.01 in all.
  EXPECT_FLOAT_EQ(v->Position, 0.05f);
  // The top arrow at 0 changes nothing.
  v->SetPosition(0, 0.25f, false);
  F.Move(108, 5);
  F.Press(108, 5);
  F.Release(108, 5);
  EXPECT_EQ(Changes->Count, 5);
}

TEST_F(kvStyledScrollBarTest, HeldPageAreaStopsWhenTheThumbReachesTheMouse) {
  TStyledScrollBar* v = AddBar();
  F.Move(108, 150);
  F.Press(108, 150);
  // A press below the thumb steps down by 0.1 at once.
  EXPECT_FLOAT_EQ(v->Position, 0.1f);
  for (int i = 0; i < 20; ++i) Tick(100);
  // 0.7 puts the thumb at 113..159, over the mouse.
  EXPECT_FLOAT_EQ(v->Position, 0.7f);
  // Reaching the mouse ends the hold: the pressed part clears while the button is still down.
  EXPECT_EQ(v->PressedPart, spNone);
  EXPECT_EQ(v->RepeatCount, 0);
  F.Release(108, 150);
  // Above the thumb pages up.
  F.Move(108, 30);
  F.Press(108, 30);
  F.Release(108, 30);
  // y 30 is above the thumb at 113..159, so one page-up press takes 0.7 back to 0.6.
  EXPECT_FLOAT_EQ(v->Position, 0.6f);
}

TEST_F(kvStyledScrollBarTest, DraggingClampsBetweenTheArrows) {
  TStyledScrollBar* v = AddBar();
  F.Move(108, 39);  // the thumb's centre
  F.Press(108, 39);
  EXPECT_EQ(v->PressedPart, spNone);
  // 69 of the 138 movable pixels is half the range, giving position 0.5 and the thumb at 85..131.
  F.Move(108, 39 + 69, true);
  EXPECT_FLOAT_EQ(v->Position, 0.5f);
  EXPECT_EQ(v->Thumb->GetBoundsRect(), (TRect{0, 85, 16, 131}));
  // Far past either end the position clamps to 1 or 0, and the mouse's x does not matter.
  F.Move(150, 900, true);
  EXPECT_FLOAT_EQ(v->Position, 1.0f);
  EXPECT_EQ(v->Thumb->GetBoundsRect(), (TRect{0, 154, 16, 200}));
  F.Move(108, -500, true);
  EXPECT_FLOAT_EQ(v->Position, 0.0f);
  EXPECT_EQ(v->Thumb->GetBoundsRect(), (TRect{0, 16, 16, 62}));
  F.Release(108, -500);
  // One change for each move that altered the position: 0.5, 1 and 0.
  EXPECT_EQ(Changes->Count, 3);
  // No track: every drag is position 0.
  v->SetPosition(0, 1, false);
  F.Move(108, 100);
  F.Press(108, 100);
  F.Move(108, 180, true);
  F.Release(108, 180);
  EXPECT_EQ(v->Position, 0.0f);
}

TEST_F(kvStyledScrollBarTest, HoveredArrowBrightensBothGlyphs) {
  TStyledScrollBar* v = AddBar();
  TScrollStyle* s = v->Style;
  // Each arrow draws its background, then its glyph.
  auto paint = [&](TStyledScrollBar* bar) {
    TRef<TScrollBarSurface> surface = New<TScrollBarSurface>();
    bar->Paint(surface.get());
    EXPECT_EQ(surface->Images.size(), 4u);
    return surface;
  };
  TRef<TScrollBarSurface> plain = paint(v);
  EXPECT_EQ(plain->Images[0], v->ArrowImages[0]->GetImage());
  EXPECT_EQ(plain->Images[1], s->GetArrowGlyph(adUp, acDimmed));
  EXPECT_EQ(plain->Images[3], s->GetArrowGlyph(adDown, acDimmed));
  // Centred in the 16 × 16 arrow, one pixel towards its way.
  TPoint up = s->GetArrowGlyph(adUp, acDimmed)->Info.Size, down = s->GetArrowGlyph(adDown, acDimmed)->Info.Size;
  EXPECT_EQ(plain->Points[1], (TPoint{(16 - up.X) / 2, (16 - up.Y) / 2 - 1}));
  EXPECT_EQ(plain->Points[3], (TPoint{(16 - down.X) / 2, 200 + (16 - down.Y) / 2 + 1}));
  ASSERT_NE(v->ArrowImages[0], nullptr);
  EXPECT_EQ(v->ArrowImages[0]->Width, 16);
  // Hovering the top arrow switches both glyphs to acFull, not only the hovered one.
  F.Move(108, 5);
  TRef<TScrollBarSurface> hot = paint(v);
  EXPECT_EQ(hot->Images[1], s->GetArrowGlyph(adUp, acFull));
  EXPECT_EQ(hot->Images[3], s->GetArrowGlyph(adDown, acFull));
  F.Press(108, 5);
  // Pressed, the up glyph loses its one-pixel lift and shifts right by one.
  EXPECT_EQ(paint(v)->Points[1], (TPoint{(16 - up.X) / 2 + 1, (16 - up.Y) / 2}));
  F.Release(108, 5);
  F.Move(400, 400);
  // Leaving clears ArrowHot, and the glyphs go back to dimmed.
  EXPECT_FALSE(v->ArrowHot);
  EXPECT_EQ(paint(v)->Images[1], s->GetArrowGlyph(adUp, acDimmed));
  v->SetEnabled(false);
  F.Move(108, 5);
  // A disabled bar keeps dimmed glyphs even under the mouse.
  EXPECT_EQ(paint(v)->Images[1], s->GetArrowGlyph(adUp, acDimmed));
  // A horizontal bar points left and right; all four directions differ.
  TStyledScrollBar* h = AddBar(sbHorizontal);
  TRef<TScrollBarSurface> side = paint(h);
  EXPECT_EQ(side->Images[1], s->GetArrowGlyph(adLeft, acDimmed));
  EXPECT_EQ(side->Images[3], s->GetArrowGlyph(adRight, acDimmed));
  EXPECT_NE(s->GetArrowGlyph(adLeft, acDimmed), s->GetArrowGlyph(adRight, acDimmed));
  EXPECT_NE(s->GetArrowGlyph(adLeft, acSelection), nullptr);
  // Out-of-range directions and colours give null glyphs.
  EXPECT_EQ(s->GetArrowGlyph(4, acFull), nullptr);
  EXPECT_EQ(s->GetArrowGlyph(adLeft, -1), nullptr);
}

// A bar on a root without styles has no style, paints nothing, and survives StylesChanged. Zero,
// negative and NaN scales give a style of width 0 with no glyphs.
TEST(kvStyledScrollBar, WithoutStylesOrScaleNothingBreaks) {
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>();
  TRef<TFrameControl> root = New<TFrameControl>(CreateRootFrame(device.get()).Detach());
  auto* bar = static_cast<TStyledScrollBar*>(CreateScrollBarProc(root->CreateChildFrame(), sbVertical2, u"b"));
  EXPECT_EQ(bar->Style, nullptr);
  bar->SetSize(10, 100);
  bar->SetPosition(0.5f, 0.5f, true);
  TRef<TScrollBarSurface> surface = New<TScrollBarSurface>();
  bar->Paint(surface.get());
  EXPECT_TRUE(surface->Images.empty());
  bar->StylesChanged();
  for (float scale : {0.0f, -1.0f, std::nanf("")}) {
    TRef<TScrollStyle> style = New<TScrollStyle>(nullptr, scale);
    style->ScaleChanged();
    EXPECT_EQ(style->Width, 0);
    EXPECT_EQ(style->GetArrowGlyph(adUp, acFull), nullptr);
  }
}

}  // namespace
