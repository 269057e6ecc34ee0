#include "platform/host/HostThreads.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/HostPriority.h"

int64_t CurrentSystemThreadId() { return static_cast<int64_t>(syscall(SYS_gettid)); }

bool SetSystemThreadPriority(int64_t threadId, int32_t priority) {
  // Idle (-15) and time-critical (15) are the ends; the steps between
  // (-2..2) are five nice levels apart, around the process's class.
  int nice = priority <= -15 ? 19 : priority >= 15 ? -20 : std::clamp(CurrentClassNice() - 5 * priority, -20, 19);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0;
}

int32_t AllowedCoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return int32_t(CPU_COUNT(&set));
}
