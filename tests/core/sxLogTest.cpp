/*
 * Checks the log objects: the discarding log in place before start-up, the one-line value helpers,
 * elapsed times read from a replaceable tick source, standard-error output, and reference counting
 * when the global log is replaced. Captured lines are kept as UTF-8 strings through each log's
 * OutputProc.
 */
#include "core/sxLog.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/kvTimer2.h"

namespace {

using TLines = std::vector<std::string>;

// A log whose lines are kept for the test.
TRef<TLog> RecordingLog(TLines& lines) {
  TRef<TLog> log = New<TLog>();
  // The lambda holds the vector by reference, so the vector must outlive the log.
  log->OutputProc = [&lines](const UnicodeString& text) { lines.push_back(UnicodeToStdUtf8(text)); };
  return log;
}

// A settable tick installed through SetTickSource, so elapsed times come out exact.
uint32_t FixedLogTick = 0;
uint32_t ReadFixedTick() { return FixedLogTick; }

TEST(sxLog, DroppedUntilStartUpChoosesALog) {
  TDumpLog* current = dynamic_cast<TDumpLog*>(GetLog());
  ASSERT_NE(current, nullptr);
  TLines lines;
  auto saved = current->OutputProc;
  current->OutputProc = [&lines](const UnicodeString& text) { lines.push_back(UnicodeToStdUtf8(text)); };
  // Before start-up the global log is a TDumpLog, which drops writes without calling OutputProc.
  current->Write(u"lost");
  current->WriteInt(u"n=", 1);
  current->OutputProc = saved;
  EXPECT_EQ(lines, TLines{});
}

TEST(sxLog, ValueHelpersBuildOneLineEach) {
  TLines lines;
  TRef<TLog> log = RecordingLog(lines);
  const double floats[] = {0.25, 1, -3.5};
  const int32_t ints[] = {1, -2, 3};
  log->WriteInt(u"n=", -42, u";");
  log->WriteFloat(u"f=", 0.25, u";");
  log->WriteFloat(u"f=", 1.0 / 3);
  log->WriteFloats(u"fs=", floats, u";");
  log->WriteFloats(u"none=", {}, u";");
  log->WriteBool(u"b=", true, u";");
  log->WriteBool(u"b=", false);
  log->WriteInts(u"is=", ints, u";");
  log->WritePoint(u"p=", TPoint{5, -6}, u";");
  log->WriteRect(u"r=", MakeRect(1, 2, 3, 4), u";");
  // Each helper writes one line of prefix, value and optional suffix; lists are joined with ", ",
  // floats use the shortest exact form, and booleans read True or False.
  EXPECT_EQ(lines, (TLines{"n=-42;", "f=0.25;", "f=0.3333333333333333", "fs=0.25, 1, -3.5;", "none=;", "b=True;",
                          "b=False", "is=1, -2, 3;", "p=5, -6;", "r=1, 2, 3, 4;"}));
}

TEST(sxLog, ElapsedMillisecondsOnTheProgramClock) {
  FixedLogTick = 1000;
  TTickSource previous = SetTickSource(&ReadFixedTick);
  TLines lines;
  TRef<TLog> log = RecordingLog(lines);
  uint32_t tick = 0;
  log->StartTimer(tick);
  FixedLogTick += 250;
  log->WriteElapsed(u"load: ", tick, u" ms");
  // Past 2^32 ms of running the tick is the clock's low half.
  for (int step = 0; step < 3; ++step) {
    // Three steps of 0x70000000, each below 2^31 and each followed by a GetTimeMs call, move the
    // clock past 2^32 in total.
    FixedLogTick += 0x70000000;
    GetTimeMs();
  }
  ASSERT_GT(GetTimeMs(), int64_t{0xFFFFFFFF});
  log->StartTimer(tick);
  FixedLogTick += 40;
  // The elapsed time across the wrap of the low half is still 40.
  log->WriteElapsed(u"draw: ", tick, u" ms");
  SetTickSource(previous);
  EXPECT_EQ(lines, (TLines{"load: 250 ms", "draw: 40 ms"}));
}

TEST(sxLog, DebugOutputGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  DebugOutput(u"x", 5);
  DebugOutput(u"x");
  DebugOutput(u"y", -1);
  New<TStdLog>()->Write(u"caf\u00E9");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "x5\nx\ny-1\ncafé\n");
}

TEST(sxLog, SetLogReplacesAndReleases) {
  TRef<TLog> saved = TRef<TLog>::Share(GetLog());
  TRef<TLog> mine = New<TStdLog>();
  SetLog(mine);
  EXPECT_EQ(GetLog(), mine.get());
  // Two references: this test's and the global log's.
  EXPECT_EQ(mine->GetRefCount(), 2);
  SetLog(mine);  // the same log changes nothing
  EXPECT_EQ(mine->GetRefCount(), 2);
  SetLog(nullptr);  // a discarding log takes its place
  EXPECT_NE(dynamic_cast<TDumpLog*>(GetLog()), nullptr);
  EXPECT_EQ(mine->GetRefCount(), 1);
  SetLog(saved);
  EXPECT_EQ(GetLog(), saved.get());
}

}  // namespace
