#include "platform/win/kvDrawForm.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winApplication.h"

namespace {

// Fills its surface with one colour, counting its paints.
class TFilledForm : public TDrawForm {
 public:
  void PaintSurface(TDevDrawSurface* surface) override {
    ++Paints;
    if (!Dirty.IsEmpty()) surface->AddDirtyRect(Dirty);
    surface->FillRect({0, 0, GetWidth(), GetHeight()}, Fill);
  }
  TARGB Fill = 0xFFFF0000;
  TRect Dirty;  // what the drawing marks as changed
  int Paints = 0;
};

class kvDrawForm : public ::testing::Test {
 protected:
  void SetUp() override {
    App = New<TWinApplication>();
    App->Initialize();
  }
  void TearDown() override {
    App->Invoke(App.get(), 0, nullptr);
    App->Shutdown();
    App.reset();
    // A test that ended the program (the last form gone) left its quit:
    // nothing of it may reach the next test's application.
    TMsg msg;
    while (WindowSystem().PeekMessage(msg, 0, 0, 0, true)) {
    }
  }
  TRef<TWinApplication> App;
};

TEST_F(kvDrawForm, ARefreshGrowsByTheMarginWithinTheDrawer) {
  TRef<TFilledForm> form = New<TFilledForm>(false);
  ASSERT_NE(dynamic_cast<TWinDrawSurface*>(form->Surface.get()), nullptr);
  form->SetBounds({0, 0, 100, 100});
  form->UpdateSurfaceSize(false);  // hidden: the window keeps what is invalid
  HWND wnd = form->Controller->GetHandle();
  WindowSystem().ValidateRect(wnd, nullptr);
  form->Surface->RefreshRect({10, 10, 20, 20});
  TRect update;
  ASSERT_TRUE(WindowSystem().GetUpdateRect(wnd, update));
  EXPECT_EQ(update, (TRect{0, 0, 52, 52}));
  App->Terminate();  // the last drawn form ends the program when it goes
}

TEST_F(kvDrawForm, AnEmptyRepaintStillPaintsAndPresentsWhatWasDrawn) {
  TRef<TFilledForm> form = New<TFilledForm>(false);
  form->SetBounds({0, 0, 200, 100});
  form->UpdateSurfaceSize(false);
  HWND wnd = form->Controller->GetHandle();
  WindowSystem().ValidateRect(wnd, nullptr);
  form->Dirty = {100, 40, 110, 50};
  form->Surface->Repaint({});
  EXPECT_EQ(form->Paints, 1);
  TRect update;
  ASSERT_TRUE(WindowSystem().GetUpdateRect(wnd, update));  // the drawing's dirty area, hidden window
  EXPECT_EQ(update, (TRect{68, 8, 142, 82}));
  auto* drawer = static_cast<TWinDevDrawer*>(form->Surface->Drawer.get());
  EXPECT_EQ(drawer->Buffer->Rows24(45)[105], MakeFColor(255, 0, 0));
  App->Terminate();
}

TEST_F(kvDrawForm, ClosingHidesAndTheLastFormEndsTheProgram) {
  TRef<TFilledForm> form = New<TFilledForm>(false);
  form->SetVisible(true);
  form->Close();
  EXPECT_FALSE(form->Visible);
  form.Detach();  // it frees itself through the deferred message
  EXPECT_FALSE(App->Terminated);
  App->ProcessMessages();
  EXPECT_EQ(GetFormCount(), 0);
  EXPECT_TRUE(App->Terminated);
}

// The real desktop (Xvfb): the window's pixels on the screen.
TEST_F(kvDrawForm, ScreenshotShowsTheDrawnSurface) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::string(driver) != "x11") GTEST_SKIP() << "needs an X server (runs under Xvfb)";
  if (std::system("command -v import > /dev/null") != 0) GTEST_SKIP() << "needs ImageMagick's import";
  TRef<TFilledForm> form = New<TFilledForm>(false);
  form->Fill = 0xFF20C040;
  form->SetBorderStyle(0);
  form->SetBounds({100, 100, 300, 250});
  form->SetVisible(true);
  for (int i = 0; i < 20; ++i) {
    App->ProcessMessages();
    SDL_Delay(10);
  }
  EXPECT_GE(form->Paints, 1);
  std::string file = ::testing::TempDir() + "ostrel_screenshot.rgb";
  std::string command = "import -window root -crop 1x1+150+150 -depth 8 rgb:" + file;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(file, std::ios::binary);
  unsigned char rgb[3] = {};
  in.read(reinterpret_cast<char*>(rgb), 3);
  EXPECT_EQ(rgb[0], 0x20);
  EXPECT_EQ(rgb[1], 0xC0);
  EXPECT_EQ(rgb[2], 0x40);
  std::remove(file.c_str());
  form->Hide();
  form.reset();
}

}  // namespace
