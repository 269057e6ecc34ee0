// The plain test show in a real window under a window manager that frames
// windows and maps them after the program asked (fluxbox, through
// with-fluxbox.sh): in a window and full screen it plays, and the box it
// asks with lies above it, where the X server sends a person's Escape to it.
// CTest runs each case on its own under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "engine/MainUnit.h"
#include "platform/host/video/HostWindowShot.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/kvAppPostman.h"
#include "platform/win/winWndAPI.h"
#include "show/container/kvQivLoader2.h"
#include "tests/engine/play/PlayTestUtils.h"
#include "tests/support/TempFolder.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameMessageBox.h"

namespace {

enum class TShowWindow { Windowed, FullScreen };

class MainUnitUnderAWindowManager : public TMainFormTest, public testing::WithParamInterface<TShowWindow> {
 protected:
  void SetUp() override {
    if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "x11") GTEST_SKIP() << "needs an X server";
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "needs xdotool";
    // The show's loose project, copied; full screen from its start when
    // the case says so.
    namespace fs = std::filesystem;
    const fs::path project = Temp.HostPath() / "demo";
    fs::copy(fs::path(OSTREL_PLAIN_SHOW).parent_path() / "demo", project);
    if (GetParam() == TShowWindow::FullScreen) {
      std::ifstream in(project / "Project.qiv", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t at = text.find("opt_scr_full=0");
      ASSERT_NE(at, std::string::npos);
      text[at + 13] = '1';
      std::ofstream(project / "Project.qiv", std::ios::binary) << text;
    }
    ASSERT_TRUE(MakeForm(u"ostrel -filename \"" + StdUtf8ToUnicode((project / "Project.qiv").string()) + u"\""));
  }

  TTempFolder Temp;
};

// The show plays a second, then
// asks about an address. 1.5 s after its box came up, when keys count, a
// person presses Escape at the X server (xdotool): the box must lie above
// the show then and close ("Don't open").
TEST_P(MainUnitUnderAWindowManager, TheShowPlaysAndItsBoxLiesAboveItAndAnswersEscape) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  bool asking = false;
  TRef<TAppPostBox> show = AppPostman()->CreateBox([&](int32_t, TRefObject*&) {
    asking = true;
    Form->Consent = {};
    Form->ExecuteAction(TQivActionInfo{pcOpenWebSite, 0, u"https://example.org/"}, TActionOrigin::Show);
    asking = false;
  });
  enum { Playing, Asking, Answered } phase = Playing;
  bool played = false, fullScreen = false, asked = false, above = false, keyPressed = false, closed = false;
  const int64_t startedAt = GetTimeMs();
  int64_t since = startedAt;
  TMultiTimerLink person;
  person.Interval = 20;
  person.Callback = [&](TTimerEvent*) {
    HWND boxWindow = 0;
    TFrameMessageBox* box = ShownBox(window, boxWindow);
    const int64_t now = GetTimeMs();
    auto end = [&] {
      person.Stop();
      WndAPI()->PostMessage(window, WM_CLOSE, 0, 0);
    };
    if (now - startedAt >= 30000) return end();
    if (phase == Playing && viewer->Time >= 1000) {
      played = true;
      fullScreen = Form->Services->IsFullScreen();
      // The show holds its slide while it asks: it must not end meanwhile.
      viewer->SetPaused(true);
      phase = Asking;
      show->Post(0, nullptr);
    } else if (phase == Asking && box && !asked) {
      asked = true;
      since = now;
    } else if (phase == Asking && box && now - since >= 1500) {
      above = IsShownAbove(boxWindow, window);
      keyPressed = std::system("xdotool key Escape") == 0;
      phase = Answered;
      since = now;
    } else if (phase == Answered && (!box || now - since >= 3000)) {
      closed = !box && !asking;
      if (closed || now - since >= 3000) end();
    }
  };
  person.SetActive(true);
  Play();
  EXPECT_EQ(RunTimeExitCode, 0);
  ASSERT_TRUE(played) << "the show did not play its first second";
  EXPECT_EQ(fullScreen, GetParam() == TShowWindow::FullScreen);
  ASSERT_TRUE(asked) << "the box never came";
  EXPECT_TRUE(above) << "the box is not above the show";
  ASSERT_TRUE(keyPressed) << "xdotool could not press Escape";
  EXPECT_TRUE(closed) << "Escape did not answer the box";
}

INSTANTIATE_TEST_SUITE_P(Window, MainUnitUnderAWindowManager,
                         testing::Values(TShowWindow::Windowed, TShowWindow::FullScreen),
                         [](const testing::TestParamInfo<TShowWindow>& info) {
                           return std::string(info.param == TShowWindow::Windowed ? "Windowed" : "FullScreen");
                         });

}  // namespace
