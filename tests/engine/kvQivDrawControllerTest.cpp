#include "engine/kvQivDrawController.h"

#include <gtest/gtest.h>

#include "tests/engine/EngineTestUtils.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace {

// The controller on a screen of the recording back-end.
class kvQivDrawControllerDevice : public Render3DTest {
 protected:
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
    Controller = New<TQivDrawController>(Screen.get());
  }
  void TearDown() override {
    Controller.reset();
    Render3DTest::TearDown();
  }
  TRef<TQivDrawController> Controller;
};

TEST_F(kvQivDrawControllerDevice, LossReportsBitTwoUntilTheComposerIsReadyAgain) {
  EXPECT_EQ(Controller->GetState(), uint32_t(dsHasDevice));
  Controller->InitDrawer();
  EXPECT_EQ(Controller->GetState(), uint32_t(dsHasDevice | dsComposerReady));

  Engine->LoseDevice();
  EXPECT_EQ(Controller->GetState(), uint32_t(dsDeviceLost));
  EXPECT_EQ(Controller->GetState(), uint32_t(dsDeviceLost));
  Screen->BeginScene();  // the device comes back
  Screen->EndScene(false);
  EXPECT_EQ(Controller->GetState(), uint32_t(dsHasDevice | dsDeviceLost | dsComposerReady));
  EXPECT_EQ(Controller->GetState(), uint32_t(dsHasDevice | dsComposerReady));
  int32_t reinits = 0, losses = 0;
  for (const std::string& line : Log->Lines) {
    reinits += line == "TQivDrawController.GetState: Inited, not Reinited";
    losses += line == "TQivDrawController.RndLost";
  }
  EXPECT_EQ(reinits, 1);
  EXPECT_EQ(losses, 2);  // the lost renderer, and the one made again, are both released
}

// A ready composer alone asks for no frame: the step draws what changed.
// Only a marked change (the window needs the whole frame) asks for all of
// it, once.
TEST_F(kvQivDrawControllerDevice, OnlyAMarkedChangeAsksToDrawEverythingOnce) {
  Controller->InitDrawer();
  EXPECT_EQ(Controller->GetState(), uint32_t(dsHasDevice | dsComposerReady));
  Controller->MarkChanged();
  EXPECT_EQ(Controller->GetState(), uint32_t(dsHasDevice | dsDrawAll | dsComposerReady));
  EXPECT_EQ(Controller->GetState(), uint32_t(dsHasDevice | dsComposerReady));
}

TEST_F(kvQivDrawControllerDevice, DeviceGoneTakesTheScreenAndComposer) {
  Controller->InitDrawer();
  ASSERT_NE(Controller->Messenger, nullptr);
  Screen.reset();  // the controller holds the screen now
  Device.reset();  // the window is destroyed
  EXPECT_EQ(Controller->Screen, nullptr);
  EXPECT_EQ(Controller->Drawer, nullptr);
  EXPECT_EQ(Controller->Messenger, nullptr);
  EXPECT_EQ(Controller->GetState(), 0u);
  TDrawParams params;
  EXPECT_FALSE(Controller->DrawRoot(New<TRootItem>(true).get(), params, TFramePurpose::Shown));
}

TEST(kvQivDrawController, WithoutScreenNothingBecomesReady) {
  TRef<TQivDrawController> controller = New<TQivDrawController>(nullptr);
  controller->InitDrawer();
  EXPECT_EQ(controller->GetState(), 0u);
  controller->SetViewRect(TRect{1, 2, 3, 4});
  EXPECT_EQ(controller->GetViewRect().Bottom, 4);
}

}  // namespace
