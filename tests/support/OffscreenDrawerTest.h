// A frame composer on an off-screen device of the real OpenGL back-end,
// with items that draw through a function, and the frame read back.
#pragma once

#include <gtest/gtest.h>

#include "imaging/SysImage.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/DrawManager3D3.h"
#include "tests/support/FunctionItem.h"

class OffscreenDrawerTest : public ::testing::Test {
 protected:
  OffscreenDrawerTest(int32_t width, int32_t height) : Width(width), Height(height) {}
  void SetUp() override {
    T3DEngine* engine = Get3DEngine();
    ASSERT_NE(engine, nullptr) << "no OpenGL context";
    Device = engine->CreateOffscreenDevice(Width, Height);
    Screen = New<T3DScreen>();
    Screen->PresentInterval = 0;
    Screen->AssignDevice(Device.get());
    ASSERT_TRUE(Screen->HasDevice());
    Drawer = New<T3DDrawer>(Screen.get());
    Drawer->CreateShaders();
    Params.PixelRect = TRect{0, 0, Width, Height};
    Params.ViewRect = TFloatRect{0, 0, float(Width), float(Height)};
    Params.LogicalSize = TFloatPoint{float(Width), float(Height)};
  }
  void TearDown() override {
    Drawer.reset();
    Screen.reset();
    Device.reset();
  }
  // Composes the item as a frame to be captured and reads the frame back.
  TRef<TSysBitmap> Compose(TDrawItem* root) {
    Drawer->DrawFrame(root, Params, TFramePurpose::Captured);
    TRef<TImage> frame = Drawer->CaptureFrame();
    if (!frame) return nullptr;
    return TRef<TSysBitmap>::Share(dynamic_cast<TSysBitmap*>(frame->GetBitmap()));
  }

  const int32_t Width, Height;
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<T3DDrawer> Drawer;
  TDrawParams Params;
};
