// Escape ends a playing show within a second, whatever the show is doing:
// playing, paused, in a transition, with the help dialog open (the first
// Escape closes it) or just closed, and after a long run of keys. A show of
// photos, mosaic transitions, pans and zooms and music (written once per
// build by tests/fixtures/make-photo-show.py) plays in this process; keys go in as
// the desktop delivers them (SDL events on the offscreen driver). One show
// runs per process: ctest runs each case on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "engine/MainUnit.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winWndAPI.h"
#include "show/container/kvQivLoader2.h"
#include "tests/support/HostileShowFiles.h"
#include "tests/engine/play/PlayTestUtils.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/support/TempFolder.h"

namespace {

// A key pressed (and released) at a time after the show started to play.
struct TKeyAt {
  int32_t Ms;
  uint16_t Key;
};

struct TEscapeCase {
  const char* Name;
  std::vector<TKeyAt> Keys;  // the last one is the Escape that must end the show
  // For each key, whether the help dialog stood open (not fading out) when
  // it was pressed: "1" or "0".
  const char* HelpOpen;
};

void PrintTo(const TEscapeCase& c, std::ostream* out) { *out << c.Name; }

constexpr uint16_t Escape = 27, Space = 32, Left = 37, Right = 39, F1 = 112, P = 'P';

// Slides are 4 s; each comes in with a 1 s mosaic over 0-1 s of its span,
// so a jump to the next slide lands in its transition.
const TEscapeCase Cases[] = {
    {"Playing", {{1500, Escape}}, "0"},
    {"Paused", {{1000, Space}, {1800, Escape}}, "00"},
    {"InATransition", {{1000, Right}, {1300, Escape}}, "00"},
    {"InTheShowsOwnTransition", {{4300, Escape}}, "0"},
    // The first Escape closes the open dialog; the next ends the show.
    {"HelpOpen", {{1000, F1}, {1800, Escape}, {2600, Escape}}, "010"},
    {"HelpJustClosedByF1", {{1000, F1}, {1800, F1}, {1850, Escape}}, "010"},
    {"HelpJustClosedByEscape", {{1000, F1}, {1800, Escape}, {1850, Escape}}, "010"},
    // Keys as a person presses them: steps, pauses, help, Escape just after
    // a transition into a panned slide.
    {"AfterALongRunOfKeys",
     {{1000, Right},
      {2000, Right},
      {3000, Left},
      {4000, Space},
      {5000, Space},
      {6000, P},
      {7000, P},
      {9000, F1},
      {12000, Escape},
      {12300, Escape}},
     "0000000010"},
};

class MainUnitEscape : public TMainFormTest, public testing::WithParamInterface<TEscapeCase> {
 protected:
  void SetUp() override {
    if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
    ASSERT_TRUE(std::filesystem::exists(OSTREL_PHOTO_SHOW)) << OSTREL_PHOTO_SHOW;
    ASSERT_TRUE(MakeForm(u"ostrel -exename \"" + StdUtf8ToUnicode(OSTREL_PHOTO_SHOW) + u"\""));
  }
};

TEST_P(MainUnitEscape, EndsTheShowWithinASecond) {
  const TEscapeCase& c = GetParam();
  ASSERT_TRUE(Form->Start());
  auto* host = dynamic_cast<THostWindowSystem*>(&WindowSystem());
  ASSERT_TRUE(host);
  std::atomic<bool> ended{false};
  std::atomic<int64_t> escapedAt{0};  // steady-clock ticks of the last key, 0 before it
  TClock::time_point started{};
  size_t next = 0;
  std::string helpOpen;
  TMultiTimerLink keys;
  keys.Interval = 10;
  keys.Callback = [&](TTimerEvent*) {
    if (next >= c.Keys.size()) return;
    if (started == TClock::time_point{}) started = TClock::now();
    if (TClock::now() - started < std::chrono::milliseconds(c.Keys[next].Ms)) return;
    uint16_t key = c.Keys[next].Key;
    TQivEngine* engine = Form->Viewer->Engine.get();
    helpOpen += engine && engine->GetOverlay() && engine->GetOverlay()->HasOpenDialog() ? '1' : '0';
    if (++next == c.Keys.size()) escapedAt = TClock::now().time_since_epoch().count();
    host->InjectKey(key, true);
    host->InjectKey(key, false);
  };
  keys.SetActive(true);
  // A show still going 10 s after the last Escape gets a key, as a user's
  // next key woke it, then its loop is ended; the test fails on the time.
  std::thread watchdog([&] {
    for (int i = 0; i < 1500 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (escapedAt == 0) i = 0;
      if (i == 1000) host->InjectKey(Right, true);
    }
    if (!ended) WindowSystem().PostThreadMessage(MainThreadId(), WM_QUIT, 0, 0);
  });
  Play();
  auto endedAt = TClock::now();
  ended = true;
  watchdog.join();
  keys.Stop();
  ASSERT_EQ(next, c.Keys.size()) << "the show ended before its last key";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(endedAt.time_since_epoch() -
                                                                  TClock::duration(escapedAt.load()))
                .count();
  std::printf("[ escape ] %s: ended %lld ms after the last Escape\n", c.Name, static_cast<long long>(ms));
  EXPECT_LT(ms, 1000 * SanitizerSlowdown);
  EXPECT_EQ(helpOpen, c.HelpOpen) << "the help dialog at each key";
  EXPECT_EQ(RunTimeExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(States, MainUnitEscape, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TEscapeCase>& info) { return info.param.Name; });

// How soon an Escape ends the show, however busy its loading is.
constexpr int64_t EscapeAnswerMs = 1000;

// Escape while the slide's pictures are still being unpacked (four entries
// of a gigabyte of zeros, deflated: each stops at the inflater's cap) ends
// the show within the answer time.
class MainUnitEscapeWhileLoading : public TMainFormTest {
 protected:
  TTempFolder Temp;
};

TEST_F(MainUnitEscapeWhileLoading, EndsTheShowWithinASecond) {
  if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
  std::filesystem::path show = Temp.HostPath() / "zeros.qivshow";
  HostileShows::WriteDeflatedZeros(show, int64_t(1) << 30, 20000);
  ASSERT_TRUE(MakeForm(u"ostrel -exename \"" + StdUtf8ToUnicode(show.string()) + u"\""));
  ASSERT_TRUE(Form->Start());
  auto* host = dynamic_cast<THostWindowSystem*>(&WindowSystem());
  ASSERT_TRUE(host);
  std::atomic<bool> ended{false};
  std::atomic<int64_t> escapedAt{0};
  bool loading = false;
  const TClock::time_point started = TClock::now();
  TMultiTimerLink keys;
  keys.Interval = 10;
  keys.Callback = [&](TTimerEvent*) {
    if (escapedAt != 0 || TClock::now() - started < std::chrono::milliseconds(300)) return;
    TQivEngine* engine = Form->Viewer->Engine.get();
    loading = engine && !engine->SlidesReadyForTime();
    escapedAt = TClock::now().time_since_epoch().count();
    host->InjectKey(Escape, true);
    host->InjectKey(Escape, false);
  };
  keys.SetActive(true);
  std::thread watchdog([&] {
    for (int i = 0; i < 3000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) WindowSystem().PostThreadMessage(MainThreadId(), WM_QUIT, 0, 0);
  });
  Play();
  auto endedAt = TClock::now();
  ended = true;
  watchdog.join();
  keys.Stop();
  ASSERT_NE(escapedAt.load(), 0) << "the show ended before the Escape";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(endedAt.time_since_epoch() -
                                                                  TClock::duration(escapedAt.load()))
                .count();
  std::printf("[ escape ] while loading (%s): ended %lld ms after the Escape\n", loading ? "loading" : "loaded",
              static_cast<long long>(ms));
  EXPECT_TRUE(loading) << "the slide was still loading at the Escape";
  EXPECT_LT(ms, EscapeAnswerMs * SanitizerSlowdown);
}

}  // namespace
