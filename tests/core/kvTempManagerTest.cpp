/*
 * Tests the temporary-folder unit. CreateTempFolder makes bracketed GUID folders under a per-user
 * root inside TEMP, each with a held .lock file, and DoneTempManager removes them again. SetUp
 * points TEMP at a fresh folder and clears XDG_RUNTIME_DIR, so the expected root is
 * TEMP/OSTREL_TEMP_ROOT-<euid>. Forked TChild processes act as other users of the same root: they
 * make folders on a pipe signal, report the paths and stay alive until their control pipe closes.
 * This lets the tests check that a sweep removes only folders whose lock files nobody holds.
 * TFolderFaultsFileAPI, installed through FileAPIClass, makes directory creation or removal fail
 * on demand, and TearDown puts the API and the environment back.
 */
#include "core/kvTempManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/kvPathServices.h"
#include "core/sxFileUtils.h"
#include "core/sxLog.h"
#include "tests/support/GuidText.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The real file-system API, with folder creation and removal replaceable.
class TFolderFaultsFileAPI : public TFileAPI {
 public:
  // Holds only a reference, so the wrapped API must outlive every use of this object as
  // FileAPIClass.
  explicit TFolderFaultsFileAPI(TFileAPI& real) : Real(real) {}
  UnicodeString GetModuleFileName(THandle module) override { return Real.GetModuleFileName(module); }
  std::vector<UnicodeString> GetArguments() override { return Real.GetArguments(); }
  UnicodeString GetCurrentDirectory() override { return Real.GetCurrentDirectory(); }
  bool SetCurrentDirectory(const UnicodeString& path) override { return Real.SetCurrentDirectory(path); }
  THandle FindFirstFile(const UnicodeString& pattern, TWin32FindData& data) override {
    return Real.FindFirstFile(pattern, data);
  }
  bool FindNextFile(THandle search, TWin32FindData& data) override { return Real.FindNextFile(search, data); }
  bool FindClose(THandle search) override { return Real.FindClose(search); }
  uint32_t GetFileAttributes(const UnicodeString& path) override { return Real.GetFileAttributes(path); }
  bool SetFileAttributes(const UnicodeString& path, uint32_t attributes) override {
    return Real.SetFileAttributes(path, attributes);
  }
  // A set hook replaces the real call entirely and the security attributes are dropped. The hooks
  // in these tests call SetLastError before returning false, and that is where the error codes
  // checked later come from.
  bool CreateDirectory(const UnicodeString& path, TSecurityAttributes* security) override {
    return OnCreateDirectory ? OnCreateDirectory(path) : Real.CreateDirectory(path, security);
  }
  bool RemoveDirectory(const UnicodeString& path) override {
    return OnRemoveDirectory ? OnRemoveDirectory(path) : Real.RemoveDirectory(path);
  }
  THandle CreateFile(const UnicodeString& path, uint32_t access, uint32_t share, TSecurityAttributes* security,
                     uint32_t disposition, uint32_t flags, THandle templateFile) override {
    return Real.CreateFile(path, access, share, security, disposition, flags, templateFile);
  }
  int64_t GetFileSize(THandle file) override { return Real.GetFileSize(file); }
  bool CloseFile(THandle handle) override { return Real.CloseFile(handle); }
  bool MoveFile(const UnicodeString& from, const UnicodeString& to, uint8_t flags) override {
    return Real.MoveFile(from, to, flags);
  }
  bool DeleteFile(const UnicodeString& path) override { return Real.DeleteFile(path); }
  int32_t GetFileVersion(const UnicodeString& path) override { return Real.GetFileVersion(path); }
  bool GetShortPathName(const UnicodeString& path, AnsiString& shortPath) override {
    return Real.GetShortPathName(path, shortPath);
  }
  int64_t Seek(THandle file, int64_t distance, uint32_t method) override { return Real.Seek(file, distance, method); }
  bool SetEndOfFile(THandle file) override { return Real.SetEndOfFile(file); }
  bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& transferred) override {
    return Real.ReadFile(file, buffer, count, transferred);
  }
  bool WriteFile(THandle file, const void* buffer, uint32_t count, uint32_t& transferred) override {
    return Real.WriteFile(file, buffer, count, transferred);
  }
  bool GetLinkTarget(const UnicodeString& path, UnicodeString& target) override {
    return Real.GetLinkTarget(path, target);
  }
  UnicodeString GetRealPath(const UnicodeString& name, const UnicodeString& folder) override {
    return Real.GetRealPath(name, folder);
  }

  // Empty functions mean pass-through. The hooks receive the backslash-style paths the unit uses.
  std::function<bool(const UnicodeString&)> OnCreateDirectory, OnRemoveDirectory;

 private:
  TFileAPI& Real;
};

// Assumes a two-character drive prefix. A path left as a single "\" becomes "/" and keeps it,
// because only longer paths lose a trailing slash.
std::string Host(const UnicodeString& systemPath) {
  // "C:\a\b\" -> "/a/b"
  std::string path = UnicodeToStdUtf8(systemPath.substr(2));
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Every test gets a system temporary folder of its own and a fresh unit.
class kvTempManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ends any state left from an earlier test in this process before the environment changes, so
    // the next use works out its root afresh.
    DoneTempManager();
    const char* temp = std::getenv("TEMP");
    HadTemp = temp != nullptr;
    if (temp) SavedTemp = temp;
    // The third argument 1 overwrites any existing TEMP value.
    setenv("TEMP", Temp.HostPath().c_str(), 1);
    // The root goes into the temporary folder, named with the user's id.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    HadRuntime = runtime != nullptr;
    if (runtime) SavedRuntime = runtime;
    // Removed so it cannot move the root elsewhere. TearDown sets it again only if it was present.
    unsetenv("XDG_RUNTIME_DIR");
    Root = Temp.HostPath() / RootName();
  }
  // The effective uid makes the name per user: uid 1000 gives "OSTREL_TEMP_ROOT-1000".
  static std::string RootName() { return "OSTREL_TEMP_ROOT-" + std::to_string(geteuid()); }
  void TearDown() override {
    // Cleanup runs while TEMP still names this test's folder. After it, the globals the tests
    // change are put back.
    DoneTempManager();
    TempRootName = u"OSTREL_TEMP_ROOT";
    FileAPIClass = SavedAPI;
    if (HadTemp)
      setenv("TEMP", SavedTemp.c_str(), 1);
    else
      unsetenv("TEMP");
    if (HadRuntime) setenv("XDG_RUNTIME_DIR", SavedRuntime.c_str(), 1);
  }

  // A folder and lock file as a process that died leaves them.
  void LeaveDeadFolder(const std::string& name) {
    fs::create_directories(Root / name / "sub");
    // The root is made owner-only, as the unit makes it. The ARootThatIsNotTheUsersOwn test shows
    // that a root others may write in is not used, so without this the dead folder would not be
    // swept.
    fs::permissions(Root, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(Root / name / "sub" / "data.bin") << "x";
    // The lock file exists but no process holds it open, which is what the sweep treats as dead.
    std::ofstream(Root / (name + ".lock"));
  }

  TTempFolder Temp;
  fs::path Root;
  bool HadTemp = false, HadRuntime = false;
  std::string SavedTemp, SavedRuntime;
  // Captured when the fixture is built, before any test replaces FileAPIClass.
  TFileAPI* SavedAPI = FileAPIClass;
};

// A child that makes count folders once go is written to its start pipe,
// reports them (one path a line) and then waits until its control pipe
// closes (leaving through the unit's end) or it is killed.
struct TChild {
  // Pid -1 and descriptors -1 are what Fork returns when a pipe cannot be made.
  pid_t Pid = -1;
  int Start = -1, Report = -1, Control = -1;

  // The parent's pipe ends of every child: a later child must not keep an
  // earlier one's pipes open.
  static std::vector<int>& ParentEnds() {
    static std::vector<int> ends;
    return ends;
  }
  static void CloseEnd(int fd) {
    close(fd);
    // Removing the number keeps the list to ends still open in the parent. A reused descriptor
    // number must not be closed by a later child.
    std::erase(ParentEnds(), fd);
  }

  static TChild Fork(int count) {
    int start[2], report[2], control[2];
    if (pipe(start) || pipe(report) || pipe(control)) return {};
    pid_t pid = fork();
    if (pid == 0) {
      // Without this, an earlier child's control end would stay open in this child, and that
      // child's read would never return 0 after its Finish.
      for (int fd : ParentEnds()) close(fd);
      close(start[1]);
      close(report[0]);
      close(control[1]);
      char go;
      // Exit code 2 means the start pipe closed without a go byte.
      if (read(start[0], &go, 1) != 1) _exit(2);
      std::string lines;
      try {
        for (int i = 0; i < count; ++i) {
          UnicodeString folder;
          // The child works on its copy of the parent's unit state. Here that state is fresh
          // because every test forks before the parent's own first use, so the child's first call
          // runs its own sweep.
          CreateTempFolder(folder, false);
          lines += UnicodeToStdUtf8(folder) + "\n";
        }
      } catch (const std::exception& e) {
        // An exception replaces all earlier lines with a single "error ..." line, which the
        // concurrent test checks for.
        lines = std::string("error ") + e.what() + "\n";
      }
      // Exit code 3 means a short write, which the parent's reader would otherwise take for a
      // shorter list.
      if (write(report[1], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) _exit(3);
      close(report[1]);
      // Blocks until the parent closes its control end (read returns 0) or the child is killed.
      while (read(control[0], &go, 1) > 0) {
      }
      // _exit after the unit's own cleanup skips static destructors and exit handlers inherited
      // from the parent's test process.
      DoneTempManager();
      _exit(0);
    }
    close(start[0]);
    close(report[1]);
    close(control[0]);
    ParentEnds().insert(ParentEnds().end(), {start[1], report[0], control[1]});
    return {pid, start[1], report[0], control[1]};
  }
  void Go() {
    if (write(Start, "g", 1) != 1) ADD_FAILURE() << "child did not start";
    // One byte is all the child reads, so the end is closed at once.
    CloseEnd(Start);
  }
  std::vector<UnicodeString> Folders() {
    std::string text;
    char buffer[4096];
    // EOF arrives only when the child closes its report end after writing, because the parent
    // closed its copy in Fork.
    for (ssize_t n; (n = read(Report, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
    CloseEnd(Report);
    std::vector<UnicodeString> folders;
    // Only newline-terminated lines are taken. The child ends every line with "\n", so nothing is
    // lost.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      folders.push_back(StdUtf8ToUnicode(text.substr(start, end - start)));
    return folders;
  }
  int Finish() {
    // Closing control ends the child's wait so it runs DoneTempManager. A child ended by a signal
    // yields -1.
    CloseEnd(Control);
    int status = 0;
    waitpid(Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    // SIGKILL leaves the child no chance to clean up, so its folder and its now-unheld lock file
    // remain for the next sweep.
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    CloseEnd(Control);
  }
};

TEST_F(kvTempManager, FolderNamesAndLockFiles) {
  UnicodeString folder, withBackslash;
  CreateTempFolder(folder, false);
  CreateTempFolder(withBackslash, true);
  // The root ends in a backslash, and its name carries the uid suffix.
  EXPECT_EQ(GetTempRoot(), Temp.Path() + StdUtf8ToUnicode(RootName()) + u"\\");
  EXPECT_EQ(fs::status(Root).permissions(), fs::perms::owner_all);
  std::string leaf = fs::path(Host(folder)).filename().string();
  // The leaf name is an upper-case GUID in square brackets.
  EXPECT_TRUE(IsBracedUpperGuid(leaf, '[', ']')) << leaf;
  EXPECT_EQ(UnicodeToStdUtf8(folder.substr(0, GetTempRoot().size())), UnicodeToStdUtf8(GetTempRoot()));
  EXPECT_EQ(withBackslash.back(), u'\\');
  // A second call makes a different folder rather than returning the first with a backslash added.
  EXPECT_NE(folder + u"\\", withBackslash);
  EXPECT_TRUE(fs::is_directory(Host(folder)));
  EXPECT_TRUE(fs::is_regular_file(Host(folder) + ".lock"));
  // The lock file is held: nobody else opens or deletes it.
  EXPECT_EQ(FileAPI().CreateFile(folder + u".lock", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FileAPI().DeleteFile(folder + u".lock"));
  // The unit's end takes its folders and lock files away.
  DoneTempManager();
  EXPECT_FALSE(fs::exists(Host(folder)));
  EXPECT_FALSE(fs::exists(Host(folder) + ".lock"));
  EXPECT_FALSE(fs::exists(Host(withBackslash)));
  EXPECT_TRUE(fs::is_directory(Root));  // the root stays
}

TEST_F(kvTempManager, WithoutRootNameNoLockFilesAndNoSweep) {
  // An empty root name puts folders straight into TEMP, with no lock files and no sweep, so the
  // unheld [OLD] folder survives.
  TempRootName = u"";
  fs::create_directories(Temp.HostPath() / "[OLD]");
  std::ofstream(Temp.HostPath() / "[OLD].lock");
  UnicodeString folder;
  CreateTempFolder(folder, false);
  EXPECT_EQ(GetTempRoot(), Temp.Path());
  EXPECT_EQ(fs::path(Host(folder)).parent_path(), Temp.HostPath());
  EXPECT_FALSE(fs::exists(Host(folder) + ".lock"));
  EXPECT_TRUE(fs::exists(Temp.HostPath() / "[OLD]"));
  DoneTempManager();
  EXPECT_FALSE(fs::exists(Host(folder)));
}

TEST_F(kvTempManager, LiveProcessesKeepTheirFoldersWhileADeadOnesIsSwept) {
  LeaveDeadFolder("[DEAD]");
  std::ofstream(Root / "[ORPHAN].lock");  // a lock file without folder
  // Both children are forked before this process uses the unit, so each starts with unused state.
  TChild survivor = TChild::Fork(1), victim = TChild::Fork(1);
  // Folders() blocks until the survivor has swept and made its folder. Only then does the victim
  // start, which fixes the order of the two sweeps.
  survivor.Go();
  std::vector<UnicodeString> survivorFolders = survivor.Folders();
  victim.Go();
  std::vector<UnicodeString> victimFolders = victim.Folders();
  ASSERT_EQ(survivorFolders.size(), 1u);
  ASSERT_EQ(victimFolders.size(), 1u);
  std::string survivorFolder = Host(survivorFolders[0]), victimFolder = Host(victimFolders[0]);
  EXPECT_FALSE(fs::exists(Root / "[DEAD]"));  // the first child swept the dead process's folder
  EXPECT_FALSE(fs::exists(Root / "[DEAD].lock"));
  // A lock file with no folder beside it is swept too.
  EXPECT_FALSE(fs::exists(Root / "[ORPHAN].lock"));

  UnicodeString own;
  // This sweep must find both children's lock files held and leave their folders alone.
  CreateTempFolder(own, false);  // this process's first use sweeps too
  for (const std::string& folder : {survivorFolder, victimFolder}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::is_regular_file(folder + ".lock")) << folder;
  }

  victim.Kill();  // dies without cleaning up
  EXPECT_TRUE(fs::is_directory(victimFolder));
  DoneTempManager();  // the next use starts afresh and sweeps again
  EXPECT_FALSE(fs::exists(Host(own)));
  CreateTempFolder(own, false);
  // Once the victim is dead its lock file is no longer held, so this fresh sweep removes its
  // folder and lock.
  EXPECT_FALSE(fs::exists(victimFolder));
  EXPECT_FALSE(fs::exists(victimFolder + ".lock"));
  EXPECT_TRUE(fs::is_directory(survivorFolder));

  EXPECT_EQ(survivor.Finish(), 0);  // its end deletes its own folder
  EXPECT_FALSE(fs::exists(survivorFolder));
  EXPECT_FALSE(fs::exists(survivorFolder + ".lock"));
}

TEST_F(kvTempManager, ProcessesStartedTogetherKeepEachOthersFolders) {
  // Six children sweeping and creating at the same time must not remove one another's fresh
  // folders. Together they must still clear all 20 dead ones.
  constexpr int Children = 6, FoldersEach = 25;
  for (int i = 0; i < 20; ++i) LeaveDeadFolder("[DEAD" + std::to_string(i) + "]");
  std::vector<TChild> children;
  for (int i = 0; i < Children; ++i) children.push_back(TChild::Fork(FoldersEach));
  for (TChild& child : children) child.Go();
  std::set<std::string> all;
  for (TChild& child : children)
    for (const UnicodeString& folder : child.Folders()) {
      // rfind with position 0 is a prefix test, which catches a child's "error ..." report.
      ASSERT_EQ(UnicodeToStdUtf8(folder).rfind("error", 0), std::string::npos) << UnicodeToStdUtf8(folder);
      all.insert(Host(folder));
    }
  // 6 × 25 = 150 distinct paths proves that no two creations returned the same folder.
  EXPECT_EQ(all.size(), static_cast<size_t>(Children * FoldersEach));
  for (const std::string& folder : all) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::is_regular_file(folder + ".lock")) << folder;
  }
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(fs::exists(Root / ("[DEAD" + std::to_string(i) + "]")));
  for (TChild& child : children) EXPECT_EQ(child.Finish(), 0);
  for (const std::string& folder : all) EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST_F(kvTempManager, FolderThatCannotBeMadeRaisesAfterBoundedAttempts) {
  // The root is made through the real API first, so only the folder creations under it fail.
  UnicodeString root = GetTempRoot();
  TFolderFaultsFileAPI faulty(FileAPI());
  int attempts = 0;
  // Counts each creation attempt. Every attempt fails with an access-denied error.
  faulty.OnCreateDirectory = [&attempts](const UnicodeString&) {
    ++attempts;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  };
  FileAPIClass = &faulty;
  UnicodeString folder = u"unchanged";
  try {
    CreateTempFolder(folder, true);
    ADD_FAILURE() << "no error";
  } catch (const EFolderError& error) {
    EXPECT_EQ(error.ErrorCode, static_cast<int32_t>(ERROR_ACCESS_DENIED));
    // The message names the root and the system's text for the error.
    EXPECT_EQ(error.Message, u"No temporary folder could be made in " + root + u": " + SysErrorMessage(5));
  }
  FileAPIClass = SavedAPI;
  // The unit gives up after exactly MaxTempFolderAttempts tries and does not loop forever.
  EXPECT_EQ(attempts, MaxTempFolderAttempts);
  // On failure the output argument is left untouched.
  EXPECT_EQ(folder, u"unchanged");
}

TEST_F(kvTempManager, RootThatCannotBeMadeFailsTheCheck) {
  TFolderFaultsFileAPI faulty(FileAPI());
  faulty.OnCreateDirectory = [](const UnicodeString&) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  };
  FileAPIClass = &faulty;
  try {
    GetTempRoot();
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed& error) {
    EXPECT_EQ(error.Message,
              u"VendorTemp Create Error: " + Temp.Path() + u"OSTREL_TEMP_ROOT\\ (kvTempManager, line 57)");
  }
  // Once the way is clear the root is made after all.
  FileAPIClass = SavedAPI;
  // The failure is not remembered: with the real API back, the next call makes the root.
  EXPECT_EQ(GetTempRoot(), Temp.Path() + StdUtf8ToUnicode(RootName()) + u"\\");
}

// What stands at the root's name and is not the user's private folder (a
// link planted by another user, a folder others may write in, a file) is
// neither used nor swept: a fresh private root takes the folders, is named
// in the log and goes at the end (it used to stay for good).
TEST_F(kvTempManager, ARootThatIsNotTheUsersOwnIsLeftAlone) {
  std::vector<UnicodeString> lines;
  TRef<TLog> log = New<TLog>();
  log->OutputProc = [&lines](const UnicodeString& text) { lines.push_back(text); };
  TRef<TLog> saved = TRef<TLog>::Share(GetLog());
  SetLog(log);
  fs::path elsewhere = Temp.HostPath() / "elsewhere";
  fs::create_directories(elsewhere / "[VICTIM]");
  std::ofstream(elsewhere / "[VICTIM].lock");
  // Three things can occupy the root's name: a link to another folder, a directory anyone may
  // write in, and a plain file.
  const std::function<void()> plants[] = {
      [&] { fs::create_directory_symlink(elsewhere, Root); },
      [&] {
        fs::create_directories(Root / "[VICTIM]");
        std::ofstream(Root / "[VICTIM].lock");
        fs::permissions(Root, fs::perms::all, fs::perm_options::replace);
      },
      [&] { std::ofstream(Root) << "a file"; },
  };
  for (const auto& plant : plants) {
    // Each round starts the unit afresh so that it meets the planted object on first use.
    DoneTempManager();
    plant();
    UnicodeString folder;
    CreateTempFolder(folder, false);
    EXPECT_NE(Host(GetTempRoot()), Root.string());
    // The replacement root sits directly in TEMP, so it is the new folder's grandparent.
    EXPECT_EQ(fs::path(Host(folder)).parent_path().parent_path(), Temp.HostPath()) << Host(folder);
    EXPECT_EQ(fs::status(Host(GetTempRoot())).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(elsewhere / "[VICTIM].lock"));
    // Exactly [VICTIM] and its lock remain in "elsewhere", so nothing was swept or created through
    // the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);
    // Only the world-writable plant leaves a real directory at the root's name. Its unheld lock
    // must survive as well.
    if (fs::is_directory(Root) && !fs::is_symlink(Root)) {
      EXPECT_TRUE(fs::exists(Root / "[VICTIM].lock"));
    }
    std::string standIn = Host(GetTempRoot());
    while (standIn.size() > 1 && standIn.back() == '/') standIn.pop_back();
    ASSERT_FALSE(lines.empty());
    // The log's last line names the replacement root.
    EXPECT_NE(UnicodeToStdUtf8(lines.back()).find(standIn + " stands in for OSTREL_TEMP_ROOT"), std::string::npos)
        << UnicodeToStdUtf8(lines.back());
    DoneTempManager();
    // DoneTempManager removes the replacement root along with its folders.
    EXPECT_FALSE(fs::exists(standIn)) << "the stand-in root stays";
    // Clears the planted object before the next round.
    fs::remove_all(Root);
  }
  SetLog(saved);
}

TEST_F(kvTempManager, ReleasingAFolder) {
  UnicodeString folder = Temp.Path() + u"loose";
  fs::create_directories(Temp.HostPath() / "loose" / "inner");
  // True when the folder and its contents were removed. False when nothing was there to remove.
  EXPECT_TRUE(ReleaseTempFolder(folder, nullptr));
  EXPECT_FALSE(fs::exists(Temp.HostPath() / "loose"));
  EXPECT_FALSE(ReleaseTempFolder(folder, nullptr));  // gone already

  // A folder that stays gets its lock file back for the next sweep.
  fs::create_directories(Temp.HostPath() / "stuck");
  // Opened with share mode 0, so the lock is held exclusively, as the unit holds its own.
  TRef<TFileStream> lockFile =
      New<TFileStream>(Temp.Path() + u"stuck.lock", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  TFolderFaultsFileAPI faulty(FileAPI());
  faulty.OnRemoveDirectory = [](const UnicodeString&) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  };
  FileAPIClass = &faulty;
  // The lock stream is handed over. Removal fails, so the call returns false, but the handle is
  // still closed, leaving the lock file in place and unheld.
  EXPECT_FALSE(ReleaseTempFolder(Temp.Path() + u"stuck", std::move(lockFile)));
  FileAPIClass = SavedAPI;
  EXPECT_TRUE(fs::is_directory(Temp.HostPath() / "stuck"));
  EXPECT_TRUE(fs::is_regular_file(Temp.HostPath() / "stuck.lock"));
  // An exclusive open succeeds only because nothing holds the file any more.
  EXPECT_NE(FileAPI().CreateFile(Temp.Path() + u"stuck.lock", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0),
            INVALID_HANDLE_VALUE);  // not held
}

TEST_F(kvTempManager, FolderThatResistsTheSweepKeepsItsLockFile) {
  LeaveDeadFolder("[STUCK]");
  TFolderFaultsFileAPI faulty(FileAPI());
  // Only paths containing [STUCK] fail. Everything else goes to the real API, so the rest of the
  // sweep proceeds.
  faulty.OnRemoveDirectory = [this](const UnicodeString& path) {
    if (path.find(u"[STUCK]") == UnicodeString::npos) return SavedAPI->RemoveDirectory(path);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  };
  FileAPIClass = &faulty;
  // First use sweeps. The folder stays, so its lock file must stay too, marking it for later
  // sweeps.
  GetTempRoot();
  FileAPIClass = SavedAPI;
  EXPECT_TRUE(fs::exists(Root / "[STUCK].lock"));
  DoneTempManager();
  // With the real API back, a fresh unit's sweep removes both the folder and the lock.
  GetTempRoot();  // a later sweep finishes the job
  EXPECT_FALSE(fs::exists(Root / "[STUCK]"));
  EXPECT_FALSE(fs::exists(Root / "[STUCK].lock"));
}

}  // namespace
