#include "platform/host/video/HostGLThreads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

// LP_NUM_THREADS as the test found it, back at the end.
class HostGLThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("LP_NUM_THREADS")) Saved = value;
  }
  void TearDown() override {
    if (Saved)
      setenv("LP_NUM_THREADS", Saved->c_str(), 1);
    else
      unsetenv("LP_NUM_THREADS");
  }
  std::optional<std::string> Saved;
};

// The first cores of the process's own mask, at most count of them.
cpu_set_t FirstAllowedCores(int32_t count) {
  cpu_set_t all, some;
  CPU_ZERO(&all);
  CPU_ZERO(&some);
  sched_getaffinity(0, sizeof(all), &all);
  for (int32_t cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  return some;
}

TEST_F(HostGLThreads, ThreadCountFollowsTheAllowedCoresUnlessTheUserSetIt) {
  int32_t available = AllowedCoreCount();
  ASSERT_GT(available, 0);
  struct TCase {
    const char* User;  // LP_NUM_THREADS before the call; null: unset
    int32_t Cores;     // cores the calling thread is pinned to
    const char* Expected;
  };
  const TCase cases[] = {
      {nullptr, 1, "1"},
      {nullptr, 2, available >= 2 ? "2" : "1"},
      {"3", 1, "3"},  // the user's choice wins
      {"0", 2, "0"},  // also "draw on the calling thread"
  };
  for (const TCase& c : cases) {
    if (c.User)
      setenv("LP_NUM_THREADS", c.User, 1);
    else
      unsetenv("LP_NUM_THREADS");
    // Affinity is the thread's own: a pinned thread does not pin the test.
    std::string seen;
    int32_t counted = 0;
    std::thread pinned([&] {
      cpu_set_t cores = FirstAllowedCores(c.Cores);
      pthread_setaffinity_np(pthread_self(), sizeof(cores), &cores);
      counted = AllowedCoreCount();
      FollowAllowedCoresForSoftwareGL();
      const char* value = std::getenv("LP_NUM_THREADS");
      seen = value ? value : "(unset)";
    });
    pinned.join();
    EXPECT_EQ(counted, std::min(c.Cores, available)) << (c.User ? c.User : "unset");
    EXPECT_EQ(seen, c.Expected) << (c.User ? c.User : "unset") << ", cores " << c.Cores;
  }
}

}  // namespace
