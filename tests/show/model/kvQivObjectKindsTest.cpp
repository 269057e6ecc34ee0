/*
 * Tests the object-kind factory and plain-object mouse handling. The factory part checks which
 * block types become which model classes, and that kinds without a class give null. It also checks
 * that the Init and Done calls for object kinds and the viewport install and remove the global
 * ObjectKindFactory chain, and that the chain can be started again. The mouse part loads three
 * boxes and checks hit testing, click transparency, pairing of press with release on the same
 * object, and the effect of modifier flags and the enabled flag on ProcessMouse.
 */
#include "show/model/kvQivBox.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivObjectKinds.h"

#include <gtest/gtest.h>

#include "show/model/kvQivButton.h"
#include "show/model/kvQivText.h"
#include "tests/show/model/QivObjectTestUtils.h"

namespace {

// A Box of w by h with FitMode None and the given keys, plus one key point at time 0 placing it at
// x,0.
std::string KindBlock(const std::string& guid, int w, int h, const std::string& keys, int x) {
  return Obj("Box", guid, "W=" + std::to_string(w) + "\r\nH=" + std::to_string(h) + "\r\nFitMode=None\r\n" + keys,
             KeyPoint("Time=0\r\nPosition=" + std::to_string(x) + ",0\r\n"));
}

TEST(kvQivObjectKinds, FactoryKinds) {
  TSlideRig rig(nullptr, &CreateObjectOfKind);
  rig.Load(Obj("Frame", "{1}") + Obj("Box", "{2}") + Obj("Splitter", "{3}") + Obj("Image", "{4}") + Obj("Text", "{6}") +
           Obj("Button", "{7}"));
  ASSERT_EQ(rig.Slide->GetChildCount(), 6);
  // Frame, Box and Splitter all come out as TQivBox.
  for (int i = 0; i < 3; ++i) EXPECT_NE(dynamic_cast<TQivBox*>(rig.Slide->GetChild(i)), nullptr) << i;
  TQivObject* fourth = rig.Slide->GetChild(3);
  // An Image comes out as exactly TQivImage, not a subclass of it.
  EXPECT_EQ(typeid(*fourth), typeid(TQivImage));
  EXPECT_NE(dynamic_cast<TQivText*>(rig.Slide->GetChild(4)), nullptr);
  EXPECT_NE(dynamic_cast<TQivButton*>(rig.Slide->GetChild(5)), nullptr);
  // Kind 0, Video (8), ViewPort (9) and kinds 10 to 12 have no class in this factory.
  for (int kind : {0, 8, 9, 10, 11, 12})
    EXPECT_EQ(CreateObjectOfKind(uint8_t(kind), rig.Slide.get(), rig.Slide->RootProps.get()), nullptr) << kind;
}

TEST(kvQivObjectKinds, InstalledBehindTheViewportKinds) {
  // The chain as the unit table starts it, whatever tests before changed.
  TBlockKinds saved(nullptr);
  InitQivObjectKinds();
  InitQivViewPort();
  {
    TSlideRig rig(nullptr, ObjectKindFactory);
    rig.Load(Obj("Text", "{6}") + Obj("Viewport", "{9}") + Obj("Video", "{8}"));
    // The Video block gets no object, so only the Text and the Viewport remain as children.
    ASSERT_EQ(rig.Slide->GetChildCount(), 2);
    EXPECT_NE(dynamic_cast<TQivText*>(rig.Slide->GetChild(0)), nullptr);
    EXPECT_NE(dynamic_cast<TQivViewPort*>(rig.Slide->GetChild(1)), nullptr);
  }
  DoneQivViewPort();
  DoneQivObjectKinds();
  // After both Done calls nothing is left installed.
  EXPECT_EQ(ObjectKindFactory, nullptr);
  // Started again, so that the tests after this one find the chain whole.
  InitQivObjectKinds();
  InitQivViewPort();
}

class kvQivObjectKindsMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two plain objects side by side, one transparent for clicks on top.
    rig.Load(KindBlock("{a}", 200, 200, "Action=nextslide\r\n", -50) +
             KindBlock("{b}", 200, 200, "Action=gotoslide(4)\r\n", 50) +
             KindBlock("{c}", 100, 100, "TranspForClick=1\r\nAction=exit\r\n", -50));
    rig.Slide->UpdateAtTime(0, true);
  }
  TQivObject* Mouse(uint32_t shift, TFloatPoint p, int32_t button, int32_t kind, TQivActionInfo& action,
                    bool enabled = true) {
    return ProcessMouse(rig.Slide.get(), shift, int32_t(p.X), int32_t(p.Y), button, kind, action, enabled);
  }
  TSlideRig rig;
  // A and B are screen points over the left and right boxes. Nowhere, near the corner, is over
  // neither.
  const TFloatPoint A{960 - 480, 540}, B{960 + 480, 540}, Nowhere{5, 5};
};

TEST_F(kvQivObjectKindsMouse, ClickOnAPlainObject) {
  TQivActionInfo action;
  // A press returns the hit object but gives no action yet, because the action only comes with the
  // release.
  EXPECT_EQ(Mouse(0, A, 1, meDown, action), rig.Block({0}));
  EXPECT_EQ(action, EmptyActionInfo);
  // The object transparent for clicks over A is passed over.
  EXPECT_EQ(Mouse(0, A, 1, meUp, action), rig.Block({0}));
  EXPECT_EQ(action, (TQivActionInfo{pcNextSlide, 0, u""}));
  EXPECT_EQ(Mouse(0, Nowhere, 1, meMove, action), nullptr);
}

TEST_F(kvQivObjectKindsMouse, PressAndReleaseOnDifferentObjects) {
  TQivActionInfo action;
  Mouse(0, A, 1, meDown, action);
  // The release lands on B, but the press was on A, so no action is given.
  EXPECT_EQ(Mouse(0, B, 1, meUp, action), rig.Block({1}));
  EXPECT_EQ(action, EmptyActionInfo);
  // Each object reports only its own press.
  Mouse(0, B, 1, meDown, action);
  Mouse(0, B, 1, meUp, action);
  // gotoslide(4) gives the code, the number 4 and the text "4".
  EXPECT_EQ(action, (TQivActionInfo{pcGotoSlide, 4, u"4"}));
}

TEST_F(kvQivObjectKindsMouse, ModifierOrDisabledGivesNothing) {
  TQivActionInfo action{pcExit, 1, u"x"};
  // The Alt flag gives no hit and also clears the action passed in.
  EXPECT_EQ(Mouse(4, A, 1, meDown, action), nullptr);  // Alt
  EXPECT_EQ(action, EmptyActionInfo);
  EXPECT_EQ(Mouse(0x10 | 2, A, 1, meDown, action), nullptr);  // Shift with the button
  EXPECT_EQ(Mouse(0, A, 1, meDown, action, false), nullptr);
  // Flag 0x10 alone does not stop a move from hitting the box.
  EXPECT_EQ(Mouse(0x10, A, 1, meMove, action), rig.Block({0}));
}

}  // namespace
