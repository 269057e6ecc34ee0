// Thread services of the system: thread identifiers and priorities.
#pragma once

#include <cstdint>

// The calling thread's kernel thread id.
int64_t CurrentSystemThreadId();
// Maps the system's priority (-15..15) to a nice value and applies it to
// the thread; raising above normal needs privileges and is refused without.
bool SetSystemThreadPriority(int64_t threadId, int32_t priority);
// Cores the calling thread may run on (its affinity mask); 0 when unknown.
int32_t AllowedCoreCount();
