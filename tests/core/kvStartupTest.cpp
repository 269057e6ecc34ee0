#include "core/kvStartup.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/PlatformFakes.h"

namespace {

// Records the priorities threads are given.
class TPriorityRecorder : public TFakeProcessAPI {
 public:
  bool SetThreadPriority(int64_t threadId, int32_t priority) override {
    Priorities.push_back(priority);
    return Next.SetThreadPriority(threadId, priority);
  }
  std::vector<int32_t> Priorities;
};

// The trace and the work after the first picture are once per process: one
// test walks them through the start of a program.
TEST(kvStartup, PhasesInTheOrderTheyEndedAndTheWorkAfterTheFirstPicture) {
  std::vector<int> done;
  std::thread::id mainThread = std::this_thread::get_id();
  bool ranOnWorker = true;
  AfterFirstPicture([&] {
    ranOnWorker = ranOnWorker && std::this_thread::get_id() != mainThread;
    done.push_back(1);
  });
  AfterFirstPicture([&] { done.push_back(2); });

  NoteStartupPhase(u"units");
  NoteStartupPhase(u"window shown");
  NoteStartupPhase(u"units");  // a phase's first end counts
  std::thread([] { NoteStartupPhase(u"slides built"); }).join();
  NoteStartupPhase(u"first picture shown");
  EXPECT_TRUE(done.empty()) << "nothing runs before the first picture";

  std::string line = UnicodeToStdUtf8(TakeStartupPhaseLine());
  EXPECT_EQ(line.rfind("Start-up by phase (ms since the program was loaded): units ", 0), 0u) << line;
  size_t at = 0;
  for (const char* phase : {"units ", ", window shown ", ", slides built ", ", first picture shown "}) {
    size_t found = line.find(phase, at);
    EXPECT_NE(found, std::string::npos) << phase << " in " << line;
    at = found == std::string::npos ? at : found + 1;
  }
  EXPECT_EQ(line.find("units", line.find("units") + 1), std::string::npos) << "one units: " << line;
  NoteStartupPhase(u"later");
  EXPECT_EQ(UnicodeToStdUtf8(TakeStartupPhaseLine()), "Start-up by phase (ms since the program was loaded):")
      << "the trace ended with its line";

  {
    TPriorityRecorder recorder;
    StartWorkAfterFirstPicture();
    FinishWorkAfterFirstPicture();
    // A show's thread may wait for the work while it runs: it keeps their
    // priority, never lowered below them.
    EXPECT_TRUE(recorder.Priorities.empty()) << "the worker was given priority " << recorder.Priorities[0];
  }
  EXPECT_EQ(done, (std::vector<int>{1, 2})) << "in the order given";
  EXPECT_TRUE(ranOnWorker) << "off the main thread";

  // Work queued once the first picture was shown starts at once.
  AfterFirstPicture([&] { done.push_back(3); });
  FinishWorkAfterFirstPicture();
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
}

}  // namespace
