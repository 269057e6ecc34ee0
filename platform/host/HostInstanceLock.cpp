#include "platform/host/HostInstanceLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/SysLock.h"
#include "core/sxExceptions.h"
#include "core/sxStringUtils.h"
#include "platform/host/HostErrors.h"
#include "platform/host/HostFileAPI.h"

namespace {
// One lock file descriptor per name for the whole process: flock locks
// belong to an open file, so a second open in this process would see its
// own lock as another's.
std::mutex OpenLock;
std::map<std::string, int> OpenFiles;

// The lock files this process owns, written out ahead so that a signal
// that ends the process can remove them with nothing but unlink (safe in a
// signal handler); Ready is off while a slot is rewritten.
struct TOwnedSlot {
  std::atomic<bool> Ready{false};
  char Path[PATH_MAX] = {};
};
TOwnedSlot OwnedSlots[4];
// A folder made for this process alone (the shared one was someone else's),
// removed with its lock files.
TOwnedSlot FreshFolder;

void Prepare(TOwnedSlot& slot, const std::string& path) {
  slot.Ready = false;
  if (path.size() >= sizeof(slot.Path)) return;
  std::memcpy(slot.Path, path.c_str(), path.size() + 1);
  slot.Ready = true;
}

void NoteOwned(const std::string& path) {
  for (TOwnedSlot& slot : OwnedSlots)
    if (slot.Ready && path == slot.Path) return;
  for (TOwnedSlot& slot : OwnedSlots)
    if (!slot.Ready) return Prepare(slot, path);
}

void ForgetOwned(const std::string& path) {
  for (TOwnedSlot& slot : OwnedSlots)
    if (slot.Ready && path == slot.Path) slot.Ready = false;
}

// SIGTERM, SIGINT or SIGHUP with its default action: the owned lock files
// go, then the signal ends the process as it would have (the handler was
// reset on entry, the signal is pending until it returns).
void RemoveOwnedAndEnd(int signal) {
  int saved = errno;
  for (TOwnedSlot& slot : OwnedSlots)
    if (slot.Ready) unlink(slot.Path);
  if (FreshFolder.Ready) rmdir(FreshFolder.Path);
  raise(signal);
  errno = saved;
}

void RemoveLocksOnSignals() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    // A signal ignored (a background job's SIGINT) or handled by someone
    // else stays as it is.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = &RemoveOwnedAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

// A forked child is another process: it keeps the handles but owns none of
// the mutexes, as a child process on the system inherits a mutex handle but
// not its ownership. Each descriptor is replaced by a fresh open of its file,
// which holds no lock.
void LockForFork() { OpenLock.lock(); }
void UnlockAfterFork() { OpenLock.unlock(); }
void ReopenInChild() {
  for (TOwnedSlot& slot : OwnedSlots) slot.Ready = false;
  FreshFolder.Ready = false;
  for (const auto& [path, fd] : OpenFiles) {
    int fresh = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fresh >= 0) {
      dup3(fresh, fd, O_CLOEXEC);
      close(fresh);
    } else {
      close(fd);  // the file is gone: the handle fails
    }
  }
  OpenLock.unlock();
}

// True when the name still leads to the file the descriptor holds.
bool StillNamed(const std::string& path, int fd) {
  struct stat named, held;
  return stat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// Takes the lock of the file the name leads to now: the owner of a file
// removes it at its end, so a lock won on a removed file is no lock, and the
// descriptor moves to the file of that name. Called with OpenLock held.
bool LockNamedFile(const std::string& path, int fd) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    if (StillNamed(path, fd)) {
      NoteOwned(path);
      return true;
    }
    int fresh = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fresh < 0) fresh = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fresh < 0) break;
    dup3(fresh, fd, O_CLOEXEC);
    close(fresh);
  }
  errno = ENOLCK;
  return false;
}

std::string PathOf(int fd) {
  for (const auto& [path, open] : OpenFiles)
    if (open == fd) return path;
  return std::string();
}
}  // namespace

// A handle is the lock file's descriptor + 1, so that 0 stays "none".
THandle OpenHostNamedMutex(const AnsiString& name) {
  std::string path = NamedMutexPath(name);
  std::lock_guard guard(OpenLock);
  if (auto known = OpenFiles.find(path); known != OpenFiles.end()) return static_cast<THandle>(known->second) + 1;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Another user's lock file still takes a lock when it can be read.
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return 0;
  }
  // The creator owns it from the start; an opener of a held one does not.
  // A descriptor number is reused once closed: an entry still naming it
  // belongs to a file closed behind the table's back.
  std::erase_if(OpenFiles, [fd](const auto& entry) { return entry.second == fd; });
  LockNamedFile(path, fd);
  OpenFiles.emplace(path, fd);
  return static_cast<THandle>(fd) + 1;
}

TWaitResult TryTakeHostNamedMutex(THandle mutex) {
  if (mutex <= 0) return TWaitResult::Failed;
  // Taking a lock this descriptor holds already succeeds: the owner's
  // repeated waits are signalled, as for the system's recursive mutex.
  const int fd = static_cast<int>(mutex - 1);
  std::lock_guard guard(OpenLock);
  std::string path = PathOf(fd);
  if (path.empty() ? flock(fd, LOCK_EX | LOCK_NB) == 0 : LockNamedFile(path, fd)) return TWaitResult::Signaled;
  return errno == EWOULDBLOCK ? TWaitResult::Timeout : TWaitResult::Failed;
}

void CloseHostNamedMutex(THandle mutex) {
  if (mutex <= 0) return;
  const int fd = static_cast<int>(mutex - 1);
  std::lock_guard guard(OpenLock);
  std::string path = PathOf(fd);
  if (path.empty()) return;
  // Removed while still held, so that nobody can win its lock meanwhile.
  ForgetOwned(path);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(path, fd)) unlink(path.c_str());
  close(fd);
  OpenFiles.erase(path);
  // A folder of this process's own goes with its last lock file.
  if (FreshFolder.Ready && OpenFiles.empty()) rmdir(FreshFolder.Path);
}

namespace {
std::mutex FolderLock;

// The user's runtime folder when it is the user's alone; else (none, or
// one others may enter or write in, where they could hold or swap the
// names) a folder of the user's own in /tmp, as the temporary root falls
// back: "ostrel-locks-UID", or, where that name is someone else's, a fresh
// private folder of this process's.
std::string NamedMutexFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) return runtime;
  std::string own = "/tmp/ostrel-locks-" + std::to_string(geteuid());
  if (MakePrivateFolder(own)) return own;
  std::lock_guard guard(FolderLock);
  static std::string fresh;
  if (fresh.empty() || !IsPrivateFolder(fresh.c_str())) {
    std::string made = own + "-XXXXXX";
    if (!mkdtemp(made.data())) return own;  // every open fails there: no lock
    fresh = made;
    Prepare(FreshFolder, fresh);
  }
  return fresh;
}
}  // namespace

std::string NamedMutexPath(const AnsiString& name) {
  return NamedMutexFolder() + "/" + UnicodeToStdUtf8(AnsiToUnicode(name));
}

int32_t SweepDeadNamedMutexes(const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir))
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(entry->d_name);
  closedir(dir);
  std::lock_guard guard(OpenLock);
  int32_t removed = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (OpenFiles.count(path)) continue;  // this process's own
    // No link is followed, and a FIFO does not hold the open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(path, fd) && unlink(path.c_str()) == 0)
      ++removed;
    close(fd);
  }
  return removed;
}

void InitHostInstanceLock() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    pthread_atfork(&LockForFork, &UnlockAfterFork, &ReopenInChild);
    RemoveLocksOnSignals();
  });
  SweepDeadNamedMutexes(NamedMutexFolder(), "Instance_ID");
}
