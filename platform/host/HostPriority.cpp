#include "platform/host/HostPriority.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "core/ProcessAPI.h"
#include "core/sxExceptions.h"
#include "platform/host/HostErrors.h"

namespace {
// The nice value the process started with stands for the normal class.
int BaseNice = 0;
}  // namespace

int32_t NiceOfPriorityClass(uint32_t priorityClass) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: return 19;
    case BELOW_NORMAL_PRIORITY_CLASS: return 5;
    case NORMAL_PRIORITY_CLASS: return 0;
    case ABOVE_NORMAL_PRIORITY_CLASS: return -5;
    case HIGH_PRIORITY_CLASS: return -10;
    case REALTIME_PRIORITY_CLASS: return -20;
    default: return UnknownPriorityClass;
  }
}

bool SetProcessPriorityClass(uint32_t priorityClass) {
  int32_t offset = NiceOfPriorityClass(priorityClass);
  if (offset == UnknownPriorityClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int nice = std::clamp(BaseNice + offset, -20, 19);
  if (setpriority(PRIO_PROCESS, 0, nice) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

void InitHostPriority() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  BaseNice = errno == 0 ? nice : 0;
}
