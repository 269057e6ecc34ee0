// Named mutexes between processes, as lock files held with flock: the
// process that holds the lock owns the mutex, and the lock goes with the
// process, which is what the system's abandoned mutex tells. A forked child
// keeps the handles but owns none of the mutexes.
#pragma once

#include <string>

#include "core/sxTypes.h"

// Where the lock file of a name lives: the user's runtime folder
// ($XDG_RUNTIME_DIR), else /tmp.
std::string NamedMutexPath(const AnsiString& name);

// Installs the named mutexes into the core's host-service table.
void InitHostInstanceLock();
