/*
 * Checks AnchorControl, which keeps a control's edges at fixed distances from a reference control.
 * The fixture places the reference in the root and the control inside a separate holder panel, so
 * margins are measured in root coordinates. The anchor records margins from the starting layout
 * and reapplies them on the chosen sides when the reference changes. When other code moves the
 * control, the anchor takes the new distances as its margins. Once either the control or the
 * reference has gone, the anchor does nothing.
 */
#include "ui/kvFrameControlHelpers.h"

#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"
#include "ui/kvCommFrameControls.h"

namespace {

using namespace styled_test;

class kvFrameControlHelpers : public ::testing::Test, public TStyledFixture {
 protected:
  kvFrameControlHelpers() {
    Holder = CreatePanel(Root->CreateChildFrame(), u"holder");
    Holder->SetBoundsRect({50, 40, 350, 240});
    Reference = CreatePanel(Root->CreateChildFrame(), u"reference");
    Reference->SetBoundsRect({100, 100, 300, 200});
    // In another parent: distances are compared in root coordinates.
    Control = CreatePanel(Holder->CreateChildFrame(), u"control");
    Control->SetBoundsRect({60, 70, 110, 90});  // root 110, 110, 160, 130
  }
  TFramePanel* Holder = nullptr;
  TFramePanel* Reference = nullptr;
  TFramePanel* Control = nullptr;
};

TEST_F(kvFrameControlHelpers, AnchoredEdgesFollowTheReference) {
  struct TCase {
    uint8_t Sides;
    TRect Expected;  // the control in its parent after the reference grew by 20 each way
  } cases[] = {
      {asRight, {80, 70, 130, 90}},           // moved, not resized
      {asLeft | asRight, {60, 70, 130, 90}},  // grown
      {asBottom, {60, 90, 110, 110}},         // moved down
      {asLeft | asTop, {60, 70, 110, 90}},    // stays
      {asAll, {60, 70, 130, 110}},            // grown both ways
  };
  for (const TCase& c : cases) {
    // Both rects are reset on each pass, because the previous case moved the control and resized
    // the reference.
    Reference->SetBoundsRect({100, 100, 300, 200});
    Control->SetBoundsRect({60, 70, 110, 90});
    TRef<TFrameAnchor> anchor = AnchorControl(Reference, Control, c.Sides);
    // Margins are distances inward from each reference edge in root coordinates: left 110 - 100 =
    // 10, top 10, right 300 - 160 = 140, bottom 200 - 130 = 70.
    EXPECT_EQ(anchor->Margins, (TRect{10, 10, 140, 70}));
    Reference->SetSize(220, 120);
    EXPECT_EQ(Control->GetBoundsRect(), c.Expected) << int(c.Sides);
  }
}

TEST_F(kvFrameControlHelpers, ZeroMarginsCoverTheReferenceAndMovedControlsKeepTheirNewDistances) {
  TRef<TFrameAnchor> anchor = AnchorControl(Reference, Control, asAll);
  anchor->SetMargins(0, 0, 0, 0);
  EXPECT_EQ(RootRect(Control), RootRect(Reference));
  // Applying margins through the anchor does not count as an outside move, so the stored zeros
  // stay.
  EXPECT_EQ(anchor->Margins, (TRect{0, 0, 0, 0})) << "applying is not moving by other code";
  Control->SetPosition(Control->GetPosition().X + 5, Control->GetPosition().Y);
  // Moving the control 5 to the right raises the left margin to 5 and makes the right one -5,
  // since its right edge now lies past the reference's.
  EXPECT_EQ(anchor->Margins, (TRect{5, 0, -5, 0}));
  Reference->SetPosition(0, 0);
  // With the reference at root 0,0,200,100, the kept margins place the control at 5 to 205.
  EXPECT_EQ(RootRect(Control), (TRect{5, 0, 205, 100}));
}

TEST_F(kvFrameControlHelpers, AnAnchorWhoseControlWentDoesNothing) {
  TRef<TFrameAnchor> anchor = AnchorControl(Reference, Control, asAll);
  Holder->RemoveChildControl(Control->Index).reset();
  EXPECT_EQ(anchor->Control, nullptr);
  // Resizing the reference after its control has gone must not touch anything.
  Reference->SetSize(10, 10);
  TRef<TFrameAnchor> second = AnchorControl(Reference, Holder, asRight);
  Root->RemoveChildControl(Reference->Index).reset();
  EXPECT_EQ(second->Reference, nullptr);
  second->SetMargins(1, 1, 1, 1);
  // Setting margins without a reference leaves the holder where it was.
  EXPECT_EQ(Holder->GetBoundsRect(), (TRect{50, 40, 350, 240}));
}

}  // namespace
