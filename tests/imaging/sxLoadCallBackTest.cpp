/*
 * Checks the load callback modes: which routine each mode installs, that only mode 2 changes the
 * process priority class, and how modes 1 and 2 give up the processor. SetUp swaps
 * LoadCallBackTiming for a fake clock read from FakeNow and a sleep that only records its calls.
 * TearDown restores mode 0 and the saved timing, so no test sees another's mode. The fixture's
 * TRecordedPriority member logs each priority class that SetPriorityClass is asked for.
 */
#include "imaging/sxLoadCallBack.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/PlatformFakes.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace {

// A fake clock and sleep, and a record of the priority classes set.
int64_t FakeNow = 0;
// For each fake sleep, its milliseconds and the value of FakeNow at the call.
std::vector<uint32_t> Sleeps;
std::vector<int64_t> SleepTimes;
std::vector<uint32_t> PriorityClasses;

class TRecordedPriority : public TFakeProcessAPI {
 public:
  bool SetPriorityClass(uint32_t priorityClass) override {
    PriorityClasses.push_back(priorityClass);
    return true;
  }
};

class LoadCallBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedTiming = LoadCallBackTiming();
    LoadCallBackTiming() = TLoadCallBackTiming{[] { return FakeNow; }, [](uint32_t ms) {
                                                 Sleeps.push_back(ms);
                                                 SleepTimes.push_back(FakeNow);
                                               }};
    FakeNow = 1000;
    Sleeps.clear();
    SleepTimes.clear();
    PriorityClasses.clear();
  }
  void TearDown() override {
    SetLoadCallBackMode(0);
    LoadCallBackTiming() = SavedTiming;
  }
  TLoadCallBackTiming SavedTiming{};
  TRecordedPriority Priority;
};

TEST_F(LoadCallBackTest, ModesInstallTheirRoutines) {
  EXPECT_EQ(GetLoadCallBackMode(), 0);
  EXPECT_TRUE(CallLoadCallBack());
  // Mode 3 installs Stop, so a call returns false. A mode above 3 fails an assertion and leaves
  // mode 1 in place.
  SetLoadCallBackMode(3);
  EXPECT_FALSE(CallLoadCallBack());
  EXPECT_EQ(LoadCallBack.load(), &TDefCallBack::Stop);
  SetLoadCallBackMode(1);
  EXPECT_EQ(LoadCallBack.load(), &TDefCallBack::YieldEvery5Ms);
  EXPECT_EQ(AssertionMessage([] { SetLoadCallBackMode(4); }), "Assertion failed (sxLoadCallBack, line 71)");
  EXPECT_EQ(GetLoadCallBackMode(), 1);
}

// Entering mode 2 asks for HIGH_PRIORITY_CLASS and leaving it for another mode asks for
// NORMAL_PRIORITY_CLASS. Setting 2 twice asks only once, and switching between 1 and 3 asks
// nothing.
TEST_F(LoadCallBackTest, OnlyModeTwoRaisesThePriority) {
  struct Case {
    std::vector<uint8_t> Modes;
    std::vector<uint32_t> Classes;
  } cases[] = {
      {{2, 2}, {HIGH_PRIORITY_CLASS}},
      {{2, 1}, {HIGH_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS}},
      {{1, 3}, {}},
      {{3, 2, 0}, {HIGH_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS}},
  };
  for (const Case& c : cases) {
    SetLoadCallBackMode(0);
    PriorityClasses.clear();
    for (uint8_t mode : c.Modes) SetLoadCallBackMode(mode);
    EXPECT_EQ(PriorityClasses, c.Classes);
  }
}

// With one call per millisecond from 1000, a sleep comes once more than 5 ms have passed since the
// last one: at 1006, 1012 and 1018. Mode 1 sleeps 0 ms and mode 2 sleeps 1 ms.
TEST_F(LoadCallBackTest, YieldingModesGiveUpTheProcessorAfterMoreThan5Ms) {
  struct Case {
    uint8_t Mode;
    uint32_t Sleep;
  } cases[] = {{1, 0}, {2, 1}};
  for (const Case& c : cases) {
    SetLoadCallBackMode(0);
    Sleeps.clear();
    SleepTimes.clear();
    FakeNow = 1000;
    SetLoadCallBackMode(c.Mode);  // restarts the 5 ms
    for (int i = 0; i < 20; ++i) {
      ++FakeNow;  // one call every millisecond
      EXPECT_TRUE(CallLoadCallBack());
    }
    EXPECT_EQ(SleepTimes, (std::vector<int64_t>{1006, 1012, 1018}));
    EXPECT_EQ(Sleeps, std::vector<uint32_t>(3, c.Sleep));
  }
  // Mode 0 never sleeps, even with 10 ms between calls.
  SetLoadCallBackMode(0);
  Sleeps.clear();
  for (int i = 0; i < 20; ++i, FakeNow += 10) CallLoadCallBack();
  EXPECT_TRUE(Sleeps.empty());
}

}  // namespace
