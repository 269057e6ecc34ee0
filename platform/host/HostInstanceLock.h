// Named mutexes between processes, as lock files held with flock: the
// process that holds the lock owns the mutex, and the lock goes with the
// process, which is what the system's abandoned mutex tells. A forked child
// keeps the handles but owns none of the mutexes.
#pragma once

#include <string>

#include "core/SysLock.h"
#include "core/sxTypes.h"

// Where the lock file of a name lives: the user's runtime folder
// ($XDG_RUNTIME_DIR) when nobody else may enter it, else a private folder
// of the user's in /tmp ("ostrel-locks-UID", or a fresh one of this
// process's where that name is someone else's).
std::string NamedMutexPath(const AnsiString& name);

// A handle is the lock file's descriptor + 1 (0 is failure).
THandle OpenHostNamedMutex(const AnsiString& name);
// Signaled when the lock is (now) this process's, Timeout when another
// holds it, Failed otherwise.
TWaitResult TryTakeHostNamedMutex(THandle mutex);
// The owner removes its lock file, then every handle closes; a process that
// opened the removed file takes the lock only on the file of that name now.
void CloseHostNamedMutex(THandle mutex);

// Removes the lock files in folder whose names begin with prefix and that
// nobody holds: their owners were killed before they could remove them.
// Only regular files of this user, never through a link; each goes while
// this process holds its lock, as an owner removes its own. The count
// removed.
int32_t SweepDeadNamedMutexes(const std::string& folder, const std::string& prefix);

// Registers the fork handlers that give a child none of the mutexes; where
// SIGTERM, SIGINT and SIGHUP would end the process unhandled, a handler
// first removes the lock files it owns (paths written out in advance,
// removed with unlink alone); and sweeps the instance lock files that dead
// players left.
void InitHostInstanceLock();
