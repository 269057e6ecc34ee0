/*
 * Tests the viewport kinds: how a viewport takes its size from its Size key or from the slide, how
 * mask stencils and contents default their click transparency, how InitQivViewPort puts itself in
 * front of the installed kind factory, and what drawing does with a viewport's stencil, content
 * and the host's shared pattern. Each test builds its slide from object text through TSlideRig
 * with ShowFactory. The drawing tests then count the draws that ComposerTest's engine records for
 * one frame.
 */
#include "show/model/QivViewPort.h"

#include <gtest/gtest.h>

#include "tests/render3d/Render3DTestUtils.h"
#include "tests/show/model/QivObjectTestUtils.h"

namespace {

// A Size equal to the slide's 1920 × 1080 is expected to follow a later rescale to 1280 × 720,
// while 300,200 stays fixed; a lone "300" and no Size at all both give 0 × 0.
TEST(QivViewPort, SizeOfTheScreenFollowsTheSlide) {
  TSlideRig rig(nullptr, &ShowFactory);
  rig.Load(Obj("Viewport", "v", "Size=1920,1080\r\n") + Obj("Viewport", "w", "Size=300,200\r\n") +
           Obj("Viewport", "x", "Size=300\r\n") + Obj("Viewport", "y"));
  rig.Slide->UpdateAtTime(0, true);
  EXPECT_EQ(rig.Slide->GetChild(0)->SourceSize, (TSingleSize{1920, 1080}));
  EXPECT_EQ(rig.Slide->GetChild(1)->SourceSize, (TSingleSize{300, 200}));
  EXPECT_EQ(rig.Slide->GetChild(2)->SourceSize, (TSingleSize{0, 0})) << "a missing field reads 0";
  EXPECT_EQ(rig.Slide->GetChild(3)->SourceSize, (TSingleSize{0, 0}));
  rig.Slide->SetSourceSize(1280, 720);
  rig.Slide->UpdateAtTime(10, true);
  EXPECT_EQ(rig.Slide->GetChild(0)->SourceSize, (TSingleSize{1280, 720})) << "after the slide was rescaled";
  EXPECT_EQ(rig.Slide->GetChild(1)->SourceSize, (TSingleSize{300, 200}));
}

TEST(QivViewPort, MasksAreNotClickableUnlessTheySaySo) {
  TSlideRig rig(nullptr, &ShowFactory);
  rig.Load(Obj("Viewport", "v", "Size=300,200\r\n",
               Obj("MaskStencil", "s") + Obj("MaskContent", "c", "TranspForClick=0\r\n") +
                   Obj("MaskContent", "d", "TranspForClick=x\r\n")));
  TQivObject* viewport = rig.Slide->GetChild(0);
  ASSERT_EQ(viewport->GetChildCount(), 3);
  // The stencil s has no key and d has "x", and both are expected transparent for clicks; only c's
  // explicit 0 makes a mask clickable.
  EXPECT_TRUE(viewport->GetChild(0)->TranspForClick);
  EXPECT_FALSE(viewport->GetChild(1)->TranspForClick);
  EXPECT_TRUE(viewport->GetChild(2)->TranspForClick);
  EXPECT_EQ(viewport->GetChild(0)->SourceSize, (TSingleSize{300, 200})) << "a mask has its viewport's size";
  EXPECT_NE(dynamic_cast<TQivMaskStencil*>(viewport->GetChild(0)), nullptr);
  EXPECT_NE(dynamic_cast<TQivMaskContent*>(viewport->GetChild(1)), nullptr);
}

// The order matters: TBlockKinds installs BlockFactory first, InitQivViewPort is expected to take
// viewports and pass every other kind, such as Box, on to it, and DoneQivViewPort must put
// BlockFactory back before kinds restores the original.
TEST(QivViewPort, OtherKindsGoToTheFactoryBefore) {
  TBlockKinds kinds(&BlockFactory);
  InitQivViewPort();
  // The rig is handed whatever factory InitQivViewPort left installed, so the test sees the
  // chained one.
  TSlideRig rig(nullptr, ObjectKindFactory);
  rig.Load(Obj("Viewport", "v") + Obj("Box", "b"));
  EXPECT_NE(dynamic_cast<TQivViewPort*>(rig.Slide->GetChild(0)), nullptr);
  EXPECT_NE(dynamic_cast<TBlockObject*>(rig.Slide->GetChild(1)), nullptr);
  DoneQivViewPort();
  EXPECT_EQ(ObjectKindFactory, &BlockFactory);
}

class QivViewPortDrawing : public ComposerTest {
 protected:
  void SetUp() override {
    ComposerTest::SetUp();
    Rig = std::make_unique<TSlideRig>(nullptr, &ShowFactory);
    TRef<TSysBitmap> pattern = NewSysBitmap(8, 8, PixelFormatA8R8G8B8);
    // An 8 × 8 picture on the host; EmptyContentShowsTheSharedPattern expects the viewport to
    // point at this very object.
    Rig->Host->SharedPattern = ImageFromBitmap(pattern.get(), true, u"pattern");
  }
  void TearDown() override {
    Rig.reset();
    ComposerTest::TearDown();
  }
  TQivViewPort* Viewport() { return dynamic_cast<TQivViewPort*>(Rig->Slide->GetChild(0)); }
  TBlockObject* Block(std::initializer_list<int32_t> path) { return Rig->Block(path); }
  // Clearing first makes the count cover this frame's draws only.
  size_t Frame() {
    Engine->Draws.clear();
    Drawer->DrawItemAt(Rig->Slide.get(), Window);
    return Engine->Draws.size();
  }

  std::unique_ptr<TSlideRig> Rig;
};

// Text is not in ShowFactory's switch, so it becomes a TBlockObject whose Draws can be read; with
// no MaskContent child, only the background is expected.
TEST_F(QivViewPortDrawing, WithoutContentNothingIsDrawn) {
  Rig->Load(Obj("Viewport", "v", "Size=300,200\r\n",
                Obj("MaskStencil", "s", "", Obj("Text", "sb", "W=10\r\nH=10\r\n")) + Obj("Text", "other")));
  Rig->Slide->UpdateAtTime(0, true);
  EXPECT_EQ(Frame(), 1u) << "only the slide's background";
  EXPECT_EQ(Block({0, 0, 0})->Draws, 0);
  EXPECT_EQ(Block({0, 1})->Draws, 0) << "children of other classes are never drawn";
  // Still true after the frame, because drawing never took the updated values.
  EXPECT_TRUE(Rig->Slide->NeedsRedraw()) << "no frame values were taken";
}

TEST_F(QivViewPortDrawing, EmptyContentShowsTheSharedPattern) {
  Rig->Load(Obj("Viewport", "v", "Size=300,200\r\n",
                Obj("MaskStencil", "s", "", Obj("Text", "sb", "W=10\r\nH=10\r\n")) + Obj("MaskContent", "c")));
  Rig->Slide->UpdateAtTime(0, true);
  EXPECT_GT(Frame(), 1u);
  EXPECT_EQ(Viewport()->Pattern, Rig->Host->SharedPattern.get());
  // The stencil's one block is drawn once, into the mask.
  EXPECT_EQ(Block({0, 0, 0})->Draws, 1) << "the stencil's shape is drawn into the mask";

  // Loading again rebuilds the tree, and this time the content has a child of its own.
  Rig->Load(Obj("Viewport", "v", "Size=300,200\r\n",
                Obj("MaskStencil", "s", "", Obj("Text", "sb", "W=10\r\nH=10\r\n")) +
                    Obj("MaskContent", "c", "", Obj("Text", "cb", "W=10\r\nH=10\r\n"))));
  Rig->Slide->UpdateAtTime(0, true);
  Frame();
  EXPECT_EQ(Viewport()->Pattern, nullptr) << "content with children needs no pattern";
  EXPECT_EQ(Block({0, 1, 0})->Draws, 1);
}

TEST_F(QivViewPortDrawing, AHiddenViewportOnlySyncsItsTree) {
  // DeltaTime1=5000 is expected to keep the viewport out of sight at time 0, so only the
  // background is drawn, yet NeedsRedraw must still turn false.
  Rig->Load(Obj("Viewport", "v", "Size=300,200\r\nDeltaTime1=5000\r\n",
                Obj("MaskStencil", "s", "", Obj("Text", "sb", "W=10\r\nH=10\r\n")) +
                    Obj("MaskContent", "c", "", Obj("Text", "cb", "W=10\r\nH=10\r\n"))));
  Rig->Slide->UpdateAtTime(0, true);
  EXPECT_EQ(Frame(), 1u);
  EXPECT_EQ(Block({0, 1, 0})->Draws, 0);
  EXPECT_FALSE(Rig->Slide->NeedsRedraw()) << "the subtree's flags were cleared";
}

}  // namespace
