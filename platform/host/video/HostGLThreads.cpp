#include "platform/host/video/HostGLThreads.h"

#include <cstdlib>
#include <string>

void FollowAllowedCoresForSoftwareGL() {
  if (std::getenv("LP_NUM_THREADS")) return;
  int32_t cores = AllowedCoreCount();
  if (cores > 0) setenv("LP_NUM_THREADS", std::to_string(cores).c_str(), 0);
}
