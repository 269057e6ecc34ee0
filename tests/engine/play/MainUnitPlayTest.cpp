// The main form plays the demo show in this process (offscreen video,
// OpenGL on llvmpipe): the show ends by itself; Escape ends it early. One show runs per process (the
// application's loop ends once): ctest runs each test on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/kvApplication.h"
#include "show/container/kvQivLoader2.h"
#include "engine/MainUnit.h"
#include "imaging/kvImage.h"
#include "platform/win/winApplication.h"
#include "platform/win/winWndAPI.h"
#include "tests/support/TempFolder.h"
#include "ui/kvDrawFormServices.h"

namespace {

class MainUnitPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Application && Application->GetTerminated()) GTEST_SKIP() << "one show per process";
    const char* source = getenv("OSTREL_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
    std::string command = std::string("python3 '") + source + "/scripts/make-demo-show.py' '" +
                          Temp.HostPath().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string show = (Temp.HostPath() / "demo.qivshow").string();
    SetProgramCommandLine(New<TPlayerCommandLine>(u"ostrel -exename \"" + StdUtf8ToUnicode(show) + u"\"").get());
    CreateWinApplication();
    TRef<TFormServices> services = CreateFormServices(1, false);
    services->CloseAction = 1;
    // Kept to the end of the process, as the program keeps its form.
    Form = New<TMainForm>(services.get()).Detach();
    services.Detach();
  }

  // Runs the application until the form closes; milliseconds it took.
  int64_t Play() {
    auto started = std::chrono::steady_clock::now();
    if (!Form->Services->IsVisible()) Form->Services->ShowForm();
    Application->Run();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  }

  TTempFolder Temp;
  TMainForm* Form = nullptr;
};

}  // namespace

TEST_F(MainUnitPlay, TheShowEndsByItself) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  int64_t ms = Play();
  EXPECT_LT(ms, 10000);
  EXPECT_EQ(RunTimeExitCode, 0);
  EXPECT_GE(viewer->Time, 6000) << "the show ended before its length";
  std::printf("[ play ] %lld ms, pump: %lld frames, %lld late, %lld stalls\n", static_cast<long long>(ms),
              static_cast<long long>(viewer->Animator->Frames), static_cast<long long>(viewer->Animator->LateFrames),
              static_cast<long long>(viewer->Animator->Stalls));
}

TEST_F(MainUnitPlay, EscapeEndsTheShowCleanly) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  bool pressed = false;
  int32_t pressedAt = 0;
  TAnimatorTick tick = viewer->Animator->OnTick;
  viewer->Animator->OnTick = [&](double time, bool stopped) {
    tick(time, stopped);
    if (!pressed && viewer->Time >= 1500) {
      pressed = true;
      pressedAt = viewer->Time;
      WndAPI()->PostMessage(window, WM_KEYDOWN, VK_ESCAPE, 1);
    }
  };
  Play();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(RunTimeExitCode, 0);
  EXPECT_LT(viewer->Time, pressedAt + 1000) << "the show ended on the key, not at its end";
  EXPECT_TRUE(viewer->Paused);
}
