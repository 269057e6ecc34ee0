#include "platform/host/HostInstanceLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "core/sxInstanceMutex.h"
#include "tests/support/TempFolder.h"

namespace {

// Runs body in a forked process; its answer comes back through the exit code.
int InChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child that owns the mutex of path until it is killed.
pid_t StartOwner(const UnicodeString& path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    OpenInstanceMutex(path);
    char answer = IsInstanceMutexBusy() ? 'b' : 'o';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 0;
  bool owns = read(ready[0], &answer, 1) == 1 && answer == 'o';
  close(ready[0]);
  if (!owns) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return owns ? child : -1;
}

// Lock files go to a folder of the test's own; the program's own mutex is
// opened again afterwards.
class HostInstanceLock : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    HadRuntime = runtime != nullptr;
    if (runtime) SavedRuntime = runtime;
    // A runtime folder is the user's alone, as the system makes it.
    chmod(Folder.HostPath().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", Folder.HostPath().c_str(), 1);
  }
  void TearDown() override {
    if (HadRuntime)
      setenv("XDG_RUNTIME_DIR", SavedRuntime.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    InitInstanceMutex();
  }

  TTempFolder Folder;
  bool HadRuntime = false;
  std::string SavedRuntime;
};

TEST_F(HostInstanceLock, NamesFollowThePath) {
  AnsiString name = MakeInstanceMutexName(u"C:\\opt\\show\\player.exe");
  EXPECT_EQ(name.rfind("Instance_ID", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 10), "player.exe");
  EXPECT_EQ(name, MakeInstanceMutexName(u"C:\\opt\\show\\player.exe"));
  EXPECT_NE(name, MakeInstanceMutexName(u"C:\\opt\\other\\player.exe"));
  EXPECT_EQ(NamedMutexPath(name), Folder.HostPath().string() + "/" + name);
}

TEST_F(HostInstanceLock, SecondRunOfTheSameFileSeesItBusy) {
  const UnicodeString path = u"C:\\opt\\show\\player.exe";
  OpenInstanceMutex(path);
  EXPECT_FALSE(IsInstanceMutexBusy());  // the creator owns it
  EXPECT_FALSE(IsInstanceMutexBusy());
  EXPECT_EQ(InChild([&] {
              OpenInstanceMutex(path);
              return IsInstanceMutexBusy() ? 1 : 0;
            }),
            1);
  // A copy in another folder is another program.
  EXPECT_EQ(InChild([] {
              OpenInstanceMutex(u"C:\\opt\\copy\\player.exe");
              return IsInstanceMutexBusy() ? 1 : 0;
            }),
            0);
}

TEST_F(HostInstanceLock, DeadOwnersMutexIsTakenOver) {
  const UnicodeString path = u"C:\\opt\\show\\player.exe";
  pid_t owner = StartOwner(path);
  ASSERT_GT(owner, 0);
  OpenInstanceMutex(path);
  EXPECT_TRUE(IsInstanceMutexBusy());
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
  EXPECT_FALSE(IsInstanceMutexBusy());  // this process owns it now
  EXPECT_EQ(InChild([&] {
              OpenInstanceMutex(path);
              return IsInstanceMutexBusy() ? 1 : 0;
            }),
            1);
}

// A runtime folder others may enter or write in (where they could hold or
// swap the names), or a link to one, takes no lock files: a folder of the
// user's own in /tmp does, made private.
TEST_F(HostInstanceLock, ARuntimeFolderOthersMayEnterIsNotUsed) {
  const std::string own = "/tmp/ostrel-locks-" + std::to_string(geteuid());
  const std::string folder = Folder.HostPath().string();
  ASSERT_EQ(mkdir((folder + "/private").c_str(), 0700), 0);
  ASSERT_EQ(symlink((folder + "/private").c_str(), (folder + "/link").c_str()), 0);
  struct TCase {
    std::string Runtime;
    mode_t Mode;
    std::string Folder;
  } cases[] = {
      {folder, 0755, own}, {folder, 0777, own}, {folder, 01777, own},
      {folder + "/link", 0700, own}, {folder, 0700, folder},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Runtime + " " + std::to_string(c.Mode));
    ASSERT_EQ(chmod(folder.c_str(), c.Mode), 0);
    setenv("XDG_RUNTIME_DIR", c.Runtime.c_str(), 1);
    EXPECT_EQ(NamedMutexPath("Instance_IDx"), c.Folder + "/Instance_IDx");
    struct stat info;
    ASSERT_EQ(lstat(c.Folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(info.st_uid, geteuid());
  }
}

// A signal that ends the owner removes its lock file first (it used to stay
// until the next start); the process still ends by that signal.
TEST_F(HostInstanceLock, ASignalThatEndsTheOwnerRemovesItsLockFile) {
  const UnicodeString path = u"C:\\opt\\signalled\\player.exe";
  const std::string file = NamedMutexPath(MakeInstanceMutexName(path));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    // An ignored signal (a background job's SIGINT) is left alone.
    if (current.sa_handler == SIG_IGN) continue;
    pid_t owner = StartOwner(path);
    ASSERT_GT(owner, 0);
    ASSERT_EQ(access(file.c_str(), F_OK), 0);
    kill(owner, signal);
    int status = 0;
    waitpid(owner, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "the lock file stays";
  }
}

TEST_F(HostInstanceLock, NoMutexCountsAsBusy) {
  setenv("XDG_RUNTIME_DIR", (Folder.HostPath() / "missing").c_str(), 1);  // falls back to /tmp
  InstanceMutex = 0;
  EXPECT_TRUE(IsInstanceMutexBusy());
}

// A child that opens the mutex of path, says whether it is busy, and on
// each byte from the parent tries again and says so; killed at the end.
struct TWaitingOpener {
  pid_t Pid = -1;
  int Go = -1, Answer = -1;
  explicit TWaitingOpener(const UnicodeString& path) {
    int go[2], answer[2];
    if (pipe(go) != 0 || pipe(answer) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      close(go[1]);
      close(answer[0]);
      OpenInstanceMutex(path);
      char c = 0;
      do {
        c = IsInstanceMutexBusy() ? 'b' : 'o';
        if (write(answer[1], &c, 1) != 1) _exit(1);
      } while (read(go[0], &c, 1) == 1);
      for (;;) pause();
    }
    close(go[0]);
    close(answer[1]);
    Go = go[1];
    Answer = answer[0];
  }
  char Next() {
    char c = 0;
    return read(Answer, &c, 1) == 1 ? c : '?';
  }
  char TryAgain() {
    char c = 'g';
    return write(Go, &c, 1) == 1 ? Next() : '?';
  }
  ~TWaitingOpener() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    close(Go);
    close(Answer);
  }
};

// The owner's lock file goes at its end (they used to pile up); a process
// that opened it meanwhile takes over the file of that name, never the
// removed one, so that two processes never both own the mutex.
TEST_F(HostInstanceLock, TheOwnersLockFileGoesAtItsEnd) {
  const UnicodeString path = u"C:\\opt\\show\\player.exe";
  OpenInstanceMutex(path);
  const std::string file = NamedMutexPath(InstanceMutexName);
  ASSERT_FALSE(IsInstanceMutexBusy());
  ASSERT_EQ(access(file.c_str(), F_OK), 0);
  TWaitingOpener waiting(path);
  ASSERT_EQ(waiting.Next(), 'b');
  CloseInstanceMutex();
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "the lock file stays";
  EXPECT_EQ(waiting.TryAgain(), 'o');
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(InChild([&] {
              OpenInstanceMutex(path);
              return IsInstanceMutexBusy() ? 1 : 0;
            }),
            1);
  // One that does not own the mutex leaves the owner's file in place.
  OpenInstanceMutex(path);
  EXPECT_TRUE(IsInstanceMutexBusy());
  CloseInstanceMutex();
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(waiting.TryAgain(), 'o');
}

// What killed players left is swept at the next start: lock files that
// nobody holds go; a live owner's file, a file of another name or kind, a
// link and what it leads to, and another user's file stay.
TEST_F(HostInstanceLock, DeadPlayersLockFilesAreSweptAtStart) {
  const std::string folder = Folder.HostPath().string();
  auto fileOf = [](const UnicodeString& path) { return NamedMutexPath(MakeInstanceMutexName(path)); };
  auto exists = [](const std::string& file) {
    struct stat info;
    return lstat(file.c_str(), &info) == 0;
  };
  auto killOwner = [](pid_t owner) {
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
  };
  pid_t dead = StartOwner(u"C:\\opt\\dead\\player.exe");
  ASSERT_GT(dead, 0);
  killOwner(dead);
  pid_t live = StartOwner(u"C:\\opt\\live\\player.exe");
  ASSERT_GT(live, 0);
  TTempFolder elsewhere;
  const std::string target = (elsewhere.HostPath() / "Instance_IDtarget").string();
  std::ofstream(target) << "kept";
  const std::string link = folder + "/Instance_IDlink";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string other = folder + "/Other";
  std::ofstream(other) << "";
  const std::string fifo = folder + "/Instance_IDfifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string foreign;
  if (geteuid() == 0) {
    foreign = folder + "/Instance_IDforeign";
    std::ofstream(foreign) << "";
    ASSERT_EQ(chown(foreign.c_str(), 12345, 12345), 0);
  }

  EXPECT_EQ(SweepDeadNamedMutexes(folder, "Instance_ID"), 1);
  EXPECT_FALSE(exists(fileOf(u"C:\\opt\\dead\\player.exe")));
  EXPECT_TRUE(exists(fileOf(u"C:\\opt\\live\\player.exe")));
  for (const std::string& kept : {target, link, other, fifo, foreign}) {
    if (!kept.empty()) {
      EXPECT_TRUE(exists(kept)) << kept;
    }
  }
  EXPECT_EQ(InChild([] {
              OpenInstanceMutex(u"C:\\opt\\live\\player.exe");
              return IsInstanceMutexBusy() ? 1 : 0;
            }),
            1)
      << "the live owner keeps its mutex";

  // The host layer's start sweeps the folder of the lock files.
  killOwner(live);
  InitHostInstanceLock();
  EXPECT_FALSE(exists(fileOf(u"C:\\opt\\live\\player.exe")));
}

}  // namespace
