// A listener for the test programs whose tests count live objects or
// threads: after each test, waits until no more of the process's thread
// bodies run than when the test began. A thread that lets go of its
// objects after the test saw its last event (a worker that holds the last
// reference of its monitor, a thread left running) would free them during
// the next test and move that one's live counts. A test that leaves a body
// running for 10 s fails. (Programs whose units start process-wide workers
// on first use, such as the music channel killer, go without it.)
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/SysLock.h"

class TThreadBodiesListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { Before = LockTable().ComThreadCount(); }
  // Runs before the result is printed (end events go to the listeners in
  // reverse order), so that a failure here shows with the test.
  void OnTestEnd(const ::testing::TestInfo&) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (LockTable().ComThreadCount() > Before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int32_t left = LockTable().ComThreadCount() - Before;
    if (left > 0) ADD_FAILURE() << "the test left " << left << " thread bodies running";
  }

 private:
  int32_t Before = 0;
};

// Installs the listener; a test program's main file calls it from a static
// initializer.
inline bool WaitForThreadBodiesAfterEachTest() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TThreadBodiesListener);
  return true;
}
