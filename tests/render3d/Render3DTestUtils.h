// Shared set-up of the 3D tests: the recording back-end installed, a window
// device, a screen bound to it, a log that keeps its lines, and a small
// texture class with a fixed colour.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sxLog.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DDisplay.h"
#include "render3d/DrawManager3D3.h"
#include "tests/render3d/recording/Recording3D.h"
#include "tests/support/PlatformFakes.h"

class TLinesLog : public TLog {
 public:
  void Output(const UnicodeString& text) override { Lines.push_back(UnicodeToStdUtf8(text)); }
  std::vector<std::string> Lines;
};

// Installed for its lifetime.
class TFixedDisplay : public TDisplayInfo {
 public:
  TFixedDisplay(std::vector<TRect> monitors, int32_t rate)
      : Monitors(std::move(monitors)), Rate(rate), Installed(DisplayInfoClass, this) {}
  std::vector<TRect> GetMonitorRects() override { return Monitors; }
  int32_t GetRefreshRate() override { return Rate; }
  std::vector<TRect> Monitors;
  int32_t Rate = 60;

 private:
  TInstalledAPI<TDisplayInfo> Installed;
};

// Content: every texel of level 0 is Color (in A8R8G8B8 terms).
class TSolidTexture : public TCustomTexture {
 public:
  void Create(T3DScreen* screen, TPoint size, TARGB color) {
    TCustomTexture::Create(screen);
    Color = color;
    SetSize(size);
  }
  void FillContent(TSysBitmap* bitmap) override {
    ++Fills;
    TRef<TSysBitmap> source = NewSysBitmap(bitmap->Width, bitmap->Height, PixelFormatA8R8G8B8);
    FillSysBitmapRect(source.get(), TRect{0, 0, bitmap->Width, bitmap->Height}, Color);
    bitmap->CopyRect(TRect{0, 0, bitmap->Width, bitmap->Height}, source.get(), TPoint{0, 0}, pmNone);
    LastFillClass = bitmap->GetBitmapClass();
  }
  TARGB Color = 0;
  int32_t Fills = 0;
  TBitmapClass LastFillClass = nullptr;
};

class Render3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallRecordingBackEnd();
    Engine = RecEngine();
    ASSERT_NE(Engine, nullptr);
    Log = New<TLinesLog>();
    SetLog(Log);
    Device = New<TDrawDevice>(THandle(1));
    Device->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, 0);
  }
  void TearDown() override {
    Screen.reset();
    Device.reset();
    SetLog(nullptr);
    Release3DEngine();
  }
  // A screen on Device with a renderer and its first scene begun and ended,
  // so that the target stack holds the back buffer.
  void MakeScreen() {
    Screen = New<T3DScreen>();
    Screen->PresentInterval = 0;
    Screen->AssignDevice(Device.get());
    ASSERT_TRUE(Screen->HasDevice());
  }
  bool Logged(const std::string& line) const {
    return std::find(Log->Lines.begin(), Log->Lines.end(), line) != Log->Lines.end();
  }

  TRecEngine* Engine = nullptr;
  TRef<TLinesLog> Log;
  TRef<TDrawDevice> Device;
  TRef<T3DScreen> Screen;
};

// A screen with its frame composer and a 640 x 480 window to draw into.
class ComposerTest : public Render3DTest {
 protected:
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
    Drawer = New<T3DDrawer>(Screen.get());
    Drawer->CreateShaders();
    Window.PixelRect = TRect{0, 0, 640, 480};
    Window.ViewRect = TFloatRect{0, 0, 640, 480};
    Window.LogicalSize = TFloatPoint{640, 480};
  }
  void TearDown() override {
    Drawer.reset();
    Render3DTest::TearDown();
  }

  TRef<T3DDrawer> Drawer;
  TDrawParams Window;
};
