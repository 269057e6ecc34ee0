/*
 * Checks TFrameEdit, an outer frame around an inner text editor. The frame picture is cached by a
 * name made from its look, and a fade on focus or hover blends the frame colour toward the accent.
 * The fixture installs a tick source that reads the global Ticks, so time moves only when a test
 * adds to it. Step advances time, runs the device animations and repaints, so the frame picture
 * matches the current fade before Edge reads its top-left pixel.
 */
#include "ui/kvFrameEdit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/kvTimer2.h"
#include "tests/ui/EditTestUtils.h"

namespace {

using namespace edit_test;

// Ticks only grows and is never reset, so every timing check depends on time added, not on an
// absolute value.
uint32_t Ticks = 0;
uint32_t TestTicks() { return Ticks; }

// The colours the expected pixels are built from.
constexpr TARGB Frame = 0xFF808080, Accent = 0xFF0000FF, Shadow = 0xFFA0A0A0, Field = 0xFFFFFFFF;

TARGB EditPixelAt(TImage* image, int32_t x, int32_t y) {
  TFColor c;
  // Pixels are read as 24-bit colour, so alpha is always reported as 255.
  image->GetBitmap()->GetPixels24(std::span<TFColor>(&c, 1), 0, x, y, 1);
  return FColorToARGB(c, 255);
}

class TEditCounter : public TEventHandler {
 public:
  void HandleEvent(TRefObject*, uint32_t tag, void*) override { ++Counts[tag]; }
  // Counts are indexed by event tag, so any subscribed tag must be below 21.
  int32_t Counts[21] = {};
};

class kvFrameEdit : public ::testing::Test, public TEditFixture {
 protected:
  kvFrameEdit() {
    OldTicks = SetTickSource(&TestTicks);
    Edit = CreateEdit(Root->CreateChildFrame());
    Edit->SetPosition(10, 20);
    // The height passed is 0, but the first test finds 23, the line height plus the insets.
    Edit->SetSize(120, 0);
  }
  ~kvFrameEdit() override { SetTickSource(OldTicks); }
  void Step(uint32_t ms) {
    Ticks += ms;
    Device->RunAnimations();
    TRef<TTextSurface> surface = New<TTextSurface>();
    // Painting rebuilds the frame picture for the current fade value.
    Edit->Paint(surface.get());
  }
  TARGB Edge() { return EditPixelAt(Edit->FrameImage.get(), 0, 0); }

  TTickSource OldTicks = nullptr;
  TFrameEdit* Edit = nullptr;
};

TEST_F(kvFrameEdit, SizesFollowTheEditorsText) {
  EXPECT_EQ(Edit->Height, 15 + 8) << "the line height and the insets";
  // Insets are 5 on each side and 4 above and below: 120 - 5 = 115 and 4 + 15 = 19.
  EXPECT_EQ(Edit->Inner->GetBoundsRect(), (TRect{5, 4, 115, 19}));
  EXPECT_EQ(Edit->Baseline, 12 + 4);
  Edit->SetText(u"abcd");
  // The text's 40 plus 5 on each side.
  EXPECT_EQ(Edit->GetAutoWidth(), 40 + 10);
  EXPECT_EQ(Edit->Style->GetOuterSize(40, 15), (TPoint{50, 23}));
  Edit->SetSize(0, 0);
  EXPECT_EQ(Edit->FrameImage, nullptr) << "no picture for an empty size";
}

TEST_F(kvFrameEdit, FramePictureIsKeyedByItsLook) {
  TEditStyle* style = Edit->Style;
  TRef<TImage> image;
  ASSERT_TRUE(style->GetFrameImage(image, 20, 10, 0.5f, false, true));
  // The name holds the size, the fade as a step out of 256 (0.5 gives 128) and the two flags as F
  // or T; true is returned when a new picture is made.
  EXPECT_EQ(image->Info.Name, u"DefEditTh:20,10,128,FT");
  // 0.501 gives step 128 too, so the cached picture is reused and false is returned.
  EXPECT_FALSE(style->GetFrameImage(image, 20, 10, 0.501f, false, true)) << "the same 1/256 step";
  EXPECT_EQ(EditPixelAt(image.get(), 0, 0), LerpARGB(Frame, Accent, 128));
  EXPECT_EQ(EditPixelAt(image.get(), 19, 9), LerpARGB(Frame, Accent, 128));
  EXPECT_EQ(EditPixelAt(image.get(), 5, 5), Field);
  ASSERT_TRUE(style->GetFrameImage(image, 20, 10, 1, true, false));
  EXPECT_EQ(image->Info.Name, u"DefEditTh:20,10,256,TF");
  EXPECT_EQ(EditPixelAt(image.get(), 0, 5), Shadow) << "disabled: the shadow colour";
  // A zero width makes no picture and clears the reference.
  EXPECT_FALSE(style->GetFrameImage(image, 0, 10, 1, false, true));
  EXPECT_EQ(image, nullptr);
}

TEST_F(kvFrameEdit, FocusFadesTheFrameToTheAccentAndBack) {
  EXPECT_EQ(Edge(), Frame);
  Edit->Inner->SetFocus();
  Step(25);
  EXPECT_EQ(Edge(), LerpARGB(Frame, Accent, 128)) << "half of the 50 ms fade in";
  Root->SetFocusedChild(nullptr);  // back from the middle
  Step(6);
  // Fading back from 0.5 at 1/30 per ms, 6 ms leave 0.3, which is step 77; the next 9 ms reach 0.
  EXPECT_EQ(Edge(), LerpARGB(Frame, Accent, int32_t(std::nearbyint(0.3 * 256))));
  Step(9);
  EXPECT_EQ(Edge(), Frame) << "30 ms for the whole way back";
  EXPECT_FALSE(Edit->Fade.Active);
  Edit->Inner->SetFocus();
  // 60 ms is longer than the 50 ms fade, so the edge ends at the full accent.
  Step(60);
  EXPECT_EQ(Edge(), Accent);
}

TEST_F(kvFrameEdit, TheFadeRestartsFromItsCurrentValue) {
  TStateFade fade;
  // With no change to make, false is returned and nothing starts.
  EXPECT_FALSE(fade.SetTarget(0, 30)) << "already there";
  EXPECT_TRUE(fade.SetTarget(1, 40));
  Ticks += 10;
  // A duration is for the full range: 10 of 40 ms gives 0.25.
  EXPECT_FLOAT_EQ(fade.Value(), 0.25f);
  EXPECT_TRUE(fade.SetTarget(1, 100)) << "a running fade changes";
  Ticks += 15;
  // The new fade starts at 0.25, and 15 of 100 ms adds 0.15, giving 0.4.
  EXPECT_FLOAT_EQ(fade.Value(), 0.4f);
  Ticks += 100;
  // The value clamps at 1 and the fade stops.
  EXPECT_FLOAT_EQ(fade.Value(), 1.0f);
  EXPECT_FALSE(fade.Active);
  EXPECT_TRUE(fade.SetTarget(0, 0));
  EXPECT_FLOAT_EQ(fade.Value(), 0.0f) << "no duration: at once";
}

TEST_F(kvFrameEdit, HoverClicksAndTextChangesReachTheEdit) {
  TRef<TEditCounter> counter = New<TEditCounter>();
  const int32_t events[] = {ceChange, ceClick};
  Edit->GetEvents()->SubscribeMany(events, counter.get());
  // The edit sits at 10,20, so 12,21 lies in its frame border.
  Move(12, 21);  // the frame area
  EXPECT_TRUE(Edit->MouseOver);
  EXPECT_TRUE(Edit->Fade.Active);
  Move(40, 30);  // over the editor
  EXPECT_TRUE(Edit->InnerHot);
  // HotPart 0 is the part under the pointer over the inner editor.
  EXPECT_EQ(Edit->HotPart, 0);
  Move(300, 300);
  EXPECT_FALSE(Edit->InnerHot);
  EXPECT_FALSE(Edit->MouseOver);
  // Leaving sets the fade target back to 0.
  EXPECT_EQ(Edit->Fade.Target, 0);
  Press(12, 21);
  EXPECT_EQ(counter->Counts[ceClick], 1);
  // The pressed part stays set until the release, which resets it to -1.
  EXPECT_EQ(Edit->PressedPart, 0);
  Release(12, 21);
  EXPECT_EQ(Edit->PressedPart, -1);
  int32_t before = counter->Counts[ceChange];
  Edit->SetText(u"x");
  EXPECT_GT(counter->Counts[ceChange], before) << "the editor's Change is the edit's";
}

TEST_F(kvFrameEdit, ADisabledEditRefusesTypingAndShowsItsShadowColour) {
  Edit->Inner->SetFocus();
  Edit->SetEnabled(false);
  // Disabling makes the inner editor read-only, so the typed text is dropped.
  EXPECT_TRUE(Edit->Inner->ReadOnly);
  Type(u"abc");
  EXPECT_EQ(Edit->GetText(), u"");
  TFontParams font;
  Edit->Inner->GetFont(font);
  EXPECT_EQ(FColorToARGB(font.TextColor, 255), Shadow);
  // The frame edge takes the shadow colour as soon as the edit is disabled, without a Step.
  EXPECT_EQ(Edge(), Shadow);
  Edit->SetEnabled(true);
  Type(u"abc");
  EXPECT_EQ(Edit->GetText(), u"abc");
}

}  // namespace
