#include "platform/host/video/HostGLThreads.h"

#include <sched.h>

#include <cstdlib>
#include <string>

int32_t AllowedCoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return int32_t(CPU_COUNT(&set));
}

void FollowAllowedCoresForSoftwareGL() {
  if (std::getenv("LP_NUM_THREADS")) return;
  int32_t cores = AllowedCoreCount();
  if (cores > 0) setenv("LP_NUM_THREADS", std::to_string(cores).c_str(), 0);
}
