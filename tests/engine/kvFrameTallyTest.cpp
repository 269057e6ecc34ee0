#include "engine/kvFrameTally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sxTypes.h"

namespace {

std::vector<std::string> Utf8(const std::vector<UnicodeString>& lines) {
  std::vector<std::string> out;
  for (const UnicodeString& line : lines) out.push_back(UnicodeToStdUtf8(line));
  return out;
}

// Two transitions (only compared: any distinct addresses do), frames every
// 20 ms: 10 still, 25 of the first transition, 10 still, 5 of the second
// when the show ends.
TEST(kvFrameTally, CountsTheShowsFramesAndEachTransitionsOwn) {
  const auto* flip = reinterpret_cast<const TQivFilter*>(uintptr_t(0x10));
  const auto* push = reinterpret_cast<const TQivFilter*>(uintptr_t(0x20));
  TFrameTally tally;
  EXPECT_TRUE(tally.Lines().empty());
  int64_t now = 1000;
  auto frames = [&](int32_t count, const TQivFilter* transition, const char16_t* family, double ms) {
    for (int32_t i = 0; i < count; ++i, now += 20) tally.Frame(now, transition, family, ms);
  };
  frames(10, nullptr, u"", 0);
  frames(25, flip, u"flip", 500);
  frames(10, nullptr, u"", 0);
  frames(5, push, u"push", 1000);
  EXPECT_EQ(tally.Frames(), 50);
  EXPECT_EQ(Utf8(tally.Lines()),
            (std::vector<std::string>{"Frames: 50 in 1 s, 50 per second",
                                      "Transition 1 (flip, 500 ms): 25 frames, 50 per second",
                                      "Transition 2 (push, 1000 ms): 5 frames (the show ended during it)"}));
}

// A show resting on a still draws one frame and nothing until its close:
// the frame rate is over the show, to the close, not to the last frame.
TEST(kvFrameTally, TheShowsRateRunsToTheClose) {
  TFrameTally tally;
  tally.Frame(1000, nullptr, u"", 0);
  tally.Frame(1020, nullptr, u"", 0);
  EXPECT_EQ(Utf8(tally.Lines(11000)), (std::vector<std::string>{"Frames: 2 in 10 s, 0.1 per second"}));
  EXPECT_EQ(Utf8(tally.Lines(500)), (std::vector<std::string>{"Frames: 2 in 0 s, 50 per second"}))
      << "an end before the last frame is the last frame";
}

TEST(kvCpuTally, GivesUserAndSystemTimeAsCoresFromTheStart) {
  TCpuTally cpu;
  EXPECT_EQ(UnicodeToStdUtf8(cpu.Line(5000, {1, 1})), "") << "not started";
  cpu.Start(1000, {2.5, 0.5});
  EXPECT_EQ(UnicodeToStdUtf8(cpu.Line(1000, {2.5, 0.5})), "") << "no time passed";
  EXPECT_EQ(UnicodeToStdUtf8(cpu.Line(11000, {3.0, 0.7})),
            "CPU: 0.5 s user, 0.2 s system in 10 s: 0.07 cores (user 0.05, system 0.02)");
}

}  // namespace
