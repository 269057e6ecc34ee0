/*
 * Tests shared custom styles and the styled thumb control on a fake frame device. GetCustomStyle
 * hands out one style object per section name, style class and scale, so the first test checks
 * object identity and how often ScaleChanged runs. The thumb fixture places a 20 × 20 thumb at
 * (100, 100) under the fixture root, and the fixture's Move, Press and Release feed mouse records
 * through the root so state changes, drags and click events can be asserted. The last tests cover
 * disabled, zero-size and style-less thumbs, which must paint and hit-test without failing.
 */
#include "ui/kvStyledControls.h"

#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class TThumbStyle : public TCustomStyle {
 public:
  // Counts calls so the test can see ScaleChanged run once when the shared style is first made,
  // and not again when the same style is fetched a second time.
  void ScaleChanged() override { ++ScaleChanges; }
  int32_t ScaleChanges = 0;
};

// A second style class over the same section, used to show that the class is part of what decides
// sharing.
class TOtherStyle : public TCustomStyle {};

TEST(kvStyledControls, StylesSharedPerSectionClassAndScale) {
  // doubled passes 192 and normal the default; the asserts below show the first yields Scale 2 and
  // the second Scale 1.
  TStyledFixture normal, doubled(192);
  TFrameControl* a = New<TFrameControl>(normal.Root->CreateChildFrame()).get();
  TFrameControl* b = New<TFrameControl>(normal.Root->CreateChildFrame()).get();
  TFrameControl* c = New<TFrameControl>(doubled.Root->CreateChildFrame()).get();
  auto* first = GetCustomStyle<TThumbStyle>(a, u"thumb");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ScaleChanges, 1);
  EXPECT_EQ(first->Scale, 1.0f);
  EXPECT_EQ(GetCustomStyle<TThumbStyle>(b, u"thumb"), first);
  EXPECT_EQ(first->ScaleChanges, 1);
  // Another class, another scale: objects of their own.
  EXPECT_NE(static_cast<TCustomStyle*>(GetCustomStyle<TOtherStyle>(a, u"thumb")), first);
  auto* big = GetCustomStyle<TThumbStyle>(c, u"thumb");
  EXPECT_EQ(big->Scale, 2.0f);
  EXPECT_NE(big, first);
  // Named states are distinct objects, so comparing CurrentState with GetState results identifies
  // a state.
  EXPECT_NE(first->GetState(u"hot"), first->GetState(u"def"));
  // Without control styles there is no style.
  TRef<TFrameControl> bare = New<TFrameControl>(CreateRootFrame(normal.Device.get()).Detach());
  // This root is not the fixture's Root, so it lacks the fixture's control styles; a null control
  // also yields null.
  EXPECT_EQ(GetCustomStyle<TThumbStyle>(bare.get(), u"thumb"), nullptr);
  EXPECT_EQ(GetCustomStyle<TThumbStyle>(nullptr, u"thumb"), nullptr);
}

TEST(kvStyledControls, StateImagesOfEmptySizesAreNone) {
  TStyledFixture f;
  auto* style = GetCustomStyle<TThumbStyle>(f.Root.get(), u"thumb");
  // A zero width gives no image at all rather than an empty one.
  EXPECT_EQ(style->GetStateImage(u"def", 0, 10), nullptr);
  TRef<TStageView> image;
  // UpdateStateImage reports whether it changed the image: true when it creates one, false when
  // the size is unchanged, and true again when a zero size drops the image to null.
  EXPECT_TRUE(style->UpdateStateImage(image, u"def", 10, 10));
  EXPECT_EQ(image->Width, 10);
  EXPECT_FALSE(style->UpdateStateImage(image, u"def", 10, 10));
  EXPECT_TRUE(style->UpdateStateImage(image, u"def", 0, 0));
  EXPECT_EQ(image, nullptr);
}

class kvStyledThumbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thumb spans 100..120 on both axes, so (110, 110) is its centre and (101, 101) a corner.
    Style = GetCustomStyle<TThumbStyle>(F.Root.get(), u"thumb");
    Thumb = New<TStyledThumb>(F.Root->CreateChildFrame(), Style).get();
    Thumb->SetBoundsRect(TRect{100, 100, 120, 120});
    Thumb->GetEvents()->Subscribe(ceClick, Clicks.get());
  }
  TStyleState* State(const char16_t* name) { return Style->GetState(name); }

  class TCounter : public TEventHandler {
   public:
    void HandleEvent(TRefObject*, uint32_t, void*) override { ++Count; }
    int32_t Count = 0;
  };

  TStyledFixture F;
  TThumbStyle* Style = nullptr;
  TStyledThumb* Thumb = nullptr;
  TRef<TCounter> Clicks = New<TCounter>();
};

// Keeps the thumb on its row.
void KeepRow(void* data, int32_t&, int32_t& y) { y = *static_cast<int32_t*>(data); }

// The grab is 10 pixels into the thumb, so the thumb's left follows the mouse minus 10: a move to
// 130 puts it at 120 and a move to 400 at 390, while KeepRow pins y to 100. GrabX is kept in
// screen coordinates, hence the ScreenOrigin term.
TEST_F(kvStyledThumbTest, DragFollowsTheGrabPointThroughTheFilter) {
  int32_t row = 100;
  Thumb->DragFilter = &KeepRow;
  Thumb->DragData = &row;
  Thumb->ClickMode = tcOnRelease;
  Thumb->Cursor = 7;
  EXPECT_EQ(Thumb->CurrentState, State(u"def"));
  F.Move(110, 110);
  EXPECT_EQ(Thumb->CurrentState, State(u"hot"));
  EXPECT_EQ(F.Device->Mouse->Cursor, 7);
  F.Press(110, 110);
  EXPECT_EQ(Thumb->CurrentState, State(u"down"));
  EXPECT_EQ(Thumb->GrabX, 110 + F.Device->ScreenOrigin.X - 100);
  F.Move(130, 125, true);
  EXPECT_EQ(Thumb->GetPosition(), (TPoint{120, 100}));
  F.Move(400, 300, true);  // off the thumb, still dragging
  // While dragging off the thumb, the state is press instead of down.
  EXPECT_EQ(Thumb->CurrentState, State(u"press"));
  EXPECT_EQ(Thumb->GetPosition(), (TPoint{390, 100}));
  // The thumb now covers 390..410, so (400, 110) is over it and tcOnRelease counts the click; the
  // state returns to hot because the mouse is still on it.
  F.Release(400, 110);
  EXPECT_FALSE(Thumb->Flags & tfDragging);
  EXPECT_EQ(Clicks->Count, 1);
  EXPECT_EQ(Thumb->CurrentState, State(u"hot"));
}

TEST_F(kvStyledThumbTest, ClickModesAndTheRoundHitShape) {
  F.Press(101, 101);  // a transparent corner of the circle
  // The transparent corner lies outside the round hit shape, so the press starts no drag.
  EXPECT_FALSE(Thumb->Flags & tfDragging);
  F.Release(101, 101);
  // tcOnPress fires on the press itself, so releasing away later adds no click.
  Thumb->ClickMode = tcOnPress;
  F.Press(110, 110);
  EXPECT_EQ(Clicks->Count, 1);
  F.Move(300, 300, true);
  F.Release(300, 300);
  EXPECT_EQ(Clicks->Count, 1);
  Thumb->ClickMode = tcOnRelease;
  F.Press(110, 110);
  F.Move(300, 300, true);
  F.Release(300, 300);  // released away from the thumb: no click
  EXPECT_EQ(Clicks->Count, 1);
  // After a drag that ends away from the thumb, no flag stays set.
  EXPECT_EQ(Thumb->Flags, 0);
}

TEST_F(kvStyledThumbTest, DisabledLeftAndIcon) {
  Thumb->Cursor = 7;
  // While disabled, the thumb's cursor is not applied, leaving the device cursor at 0 even over
  // it.
  Thumb->SetEnabled(false);
  EXPECT_EQ(Thumb->CurrentState, State(u"disabled"));
  F.Move(110, 110);
  EXPECT_EQ(F.Device->Mouse->Cursor, 0);
  Thumb->SetEnabled(true);
  // Enabling again with the mouse still over the thumb goes straight to hot.
  EXPECT_EQ(Thumb->CurrentState, State(u"hot"));
  F.Move(500, 400);
  EXPECT_EQ(Thumb->CurrentState, State(u"def"));
  TRef<TImage> icon = Style->Store->GetIcon(u"DropDown", 8, 8, 0xFF000000, 0);
  // Setting and then clearing an icon must leave the thumb usable.
  Thumb->SetIcon(icon.get());
  Thumb->SetIcon(nullptr);
  Thumb->SetSize(0, 0);
  TRef<TFrameRecordingSurface> surface = New<TFrameRecordingSurface>();
  Thumb->Paint(surface.get());  // nothing to draw, no failure
  EXPECT_FALSE(Thumb->ContainsPoint(0, 0));
}

// Without a style there is no current state and no hit area, so even (5, 5) inside the 10 × 10
// thumb misses, and pressing and painting must not fail.
TEST(kvStyledControls, ThumbWithoutStyle) {
  TStyledFixture f;
  TStyledThumb* thumb = New<TStyledThumb>(f.Root->CreateChildFrame(), nullptr).get();
  thumb->SetSize(10, 10);
  EXPECT_EQ(thumb->CurrentState, nullptr);
  EXPECT_FALSE(thumb->ContainsPoint(5, 5));
  f.Press(5, 5);
  f.Release(5, 5);
  TRef<TFrameRecordingSurface> surface = New<TFrameRecordingSurface>();
  thumb->Paint(surface.get());
}

}  // namespace
