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

}  // namespace
