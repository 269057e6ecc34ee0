#include "platform/host/HostPriority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "core/ProcessAPI.h"
#include "core/sxExceptions.h"

namespace {

TEST(HostPriorityTest, ClassesMapToNiceValues) {
  struct Case {
    uint32_t Class;
    int32_t Nice;
  } cases[] = {{IDLE_PRIORITY_CLASS, 19},         {BELOW_NORMAL_PRIORITY_CLASS, 5}, {NORMAL_PRIORITY_CLASS, 0},
               {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {HIGH_PRIORITY_CLASS, -10},       {REALTIME_PRIORITY_CLASS, -20},
               {0x1234, UnknownPriorityClass}};
  for (const Case& c : cases) EXPECT_EQ(NiceOfPriorityClass(c.Class), c.Nice) << c.Class;
}

TEST(HostPriorityTest, NormalClassIsAlwaysAllowedAndUnknownOnesAreRefused) {
  EXPECT_TRUE(ProcessAPI().SetPriorityClass(NORMAL_PRIORITY_CLASS));
  SetLastError(0);
  EXPECT_FALSE(SetProcessPriorityClass(0x1234));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The class is the whole process's: every thread moves, one started before
// the change too (Linux keeps a nice value per thread). A raise the user
// may not make leaves every thread where it was. Run in a child process:
// a lowered nice value cannot be raised back without privileges.
TEST(HostPriorityTest, TheClassReachesEveryThreadAndARefusedRaiseChangesNothing) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto niceOf = [](long thread) {
      errno = 0;
      int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
      return errno == 0 ? nice : 1000;
    };
    std::atomic<long> workerId{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      workerId = syscall(SYS_gettid);
      while (!stop) std::this_thread::yield();
    });
    while (workerId == 0) std::this_thread::yield();
    long mainId = syscall(SYS_gettid);
    int base = niceOf(mainId);
    int failures = 0;
    // As a user without the privilege to raise (root has it).
    if (geteuid() == 0 && setuid(65534) != 0) failures |= 8;
    rlimit noRaise{0, 0};
    setrlimit(RLIMIT_NICE, &noRaise);
    if (!ProcessAPI().SetPriorityClass(BELOW_NORMAL_PRIORITY_CLASS)) failures |= 1;
    int lowered = std::min(base + 5, 19);
    if (niceOf(mainId) != lowered || niceOf(workerId) != lowered) failures |= 2;
    if (ProcessAPI().SetPriorityClass(HIGH_PRIORITY_CLASS)) failures |= 16;
    if (niceOf(mainId) != lowered || niceOf(workerId) != lowered) failures |= 4;
    stop = true;
    worker.join();
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  int failures = WEXITSTATUS(status);
  EXPECT_EQ(failures & 1, 0) << "lowering is always allowed";
  EXPECT_EQ(failures & 2, 0) << "every thread takes the lower class";
  EXPECT_EQ(failures & 4, 0) << "a refused raise leaves every thread where it was";
  EXPECT_EQ(failures & 8, 0) << "could not give up root";
  EXPECT_EQ(failures & 16, 0) << "a raise without privileges is refused";
}

}  // namespace
