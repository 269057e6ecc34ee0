#include "platform/host/HostPriority.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <utility>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/ProcessAPI.h"
#include "core/sxExceptions.h"
#include "platform/host/HostErrors.h"

namespace {
// The nice value the process started with stands for the normal class.
int BaseNice = 0;
// The nice value of the class the process has now.
std::atomic<int> ClassNice{0};

// Linux keeps a nice value per thread: a process's class is every thread's.
std::vector<id_t> ProcessThreads() {
  std::vector<id_t> threads;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') threads.push_back(static_cast<id_t>(std::strtol(entry->d_name, nullptr, 10)));
    closedir(tasks);
  }
  return threads;
}

// Moves every thread's nice value by delta; a thread that ends meanwhile is
// passed over. When one refuses, those already moved go back: the errno,
// or 0.
int MoveThreads(int delta) {
  std::vector<std::pair<id_t, int>> moved;
  for (id_t thread : ProcessThreads()) {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) continue;
    int wanted = std::clamp(nice + delta, -20, 19);
    if (wanted == nice) continue;
    if (setpriority(PRIO_PROCESS, thread, wanted) == 0) {
      moved.emplace_back(thread, nice);
    } else if (errno != ESRCH) {
      int error = errno;
      for (auto [done, was] : moved) setpriority(PRIO_PROCESS, done, was);
      return error;
    }
  }
  return 0;
}
}  // namespace

int CurrentClassNice() { return ClassNice.load(); }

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
  int previous = ClassNice.load();
  if (nice == previous) return true;
  if (int error = MoveThreads(nice - previous)) {
    // A raise the user may not make (no privilege, RLIMIT_NICE) leaves every
    // thread as it was: the show plays at its normal priority, unwarned.
    SetLastErrorFromErrno(error);
    return false;
  }
  ClassNice.store(nice);
  return true;
}

void InitHostPriority() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  BaseNice = errno == 0 ? nice : 0;
  ClassNice.store(BaseNice);
}
