// The file-system API on Linux keeps the system's observable behaviour:
// error codes, share modes, attributes, searches and renames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/kvStream.h"
#include "core/sxExceptions.h"
#include "core/sxFileStream.h"
#include "core/winFileAPI.h"
#include "platform/host/HostFileAPI.h"
#include "platform/host/HostPath.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Utf8Text.h"

namespace {

namespace fs = std::filesystem;

// Writes straight through the host path, not through the API under test, so each test sets up its
// files independently of the code it checks; binary mode keeps the bytes exact, and the temporary
// stream closes at the end of the statement, so the file is complete before the next line runs.
void WriteHostFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Reads the whole file back through the host path, so a test can see what really reached the disk,
// for example that a refused create truncated nothing.
std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// CreateFile with no security attributes, normal attributes and no template; the default
// disposition opens only files that exist. On failure it returns INVALID_HANDLE_VALUE and the
// tests read the code from GetLastError.
THandle Open(const UnicodeString& path, uint32_t access, uint32_t share, uint32_t disposition = OPEN_EXISTING) {
  return FileAPI().CreateFile(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, 0);
}

// Names found by a search, sorted.
std::vector<std::string> Find(const UnicodeString& pattern) {
  std::vector<std::string> names;
  TWin32FindData data;
  THandle search = FileAPI().FindFirstFile(pattern, data);
  // A failed first search returns an empty list and calls nothing else, so the code FindFirstFile
  // set is still there for the caller; the "search ..." cases in ErrorCodesOfFailedCalls depend on
  // this.
  if (search == INVALID_HANDLE_VALUE) return names;
  // A do-while loop, because FindFirstFile has already filled data with the first match and it
  // must be kept.
  do names.push_back(Utf8(data.cFileName));
  while (FileAPI().FindNextFile(search, data));
  // The loop must end because the entries ran out, not because of some other failure.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FileAPI().FindClose(search));
  // Sorted by byte value, so upper case comes before lower case: "B.TXT" is listed before "a.txt"
  // in the expected lists below.
  std::sort(names.begin(), names.end());
  return names;
}

// Q: is expected to fail as a missing path, while C:\dev\zero in a later test reaches a host
// device, so C: is the drive that maps onto the host.
TEST(HostFileAPI, ErrorCodesOfFailedCalls) {
  TTempFolder folder;
  fs::create_directories(folder.HostPath() / "sub" / "inner");
  WriteHostFile(folder.HostPath() / "file.txt", "x");
  TFileAPI& api = FileAPI();
  struct {
    const char* What;
    std::function<bool()> Call;  // true when the call succeeded
    uint32_t Error;
  } cases[] = {
      {"open a missing file", [&] { return Open(folder / u"missing.txt", GENERIC_READ, 1) != INVALID_HANDLE_VALUE; },
       ERROR_FILE_NOT_FOUND},
      {"open in a missing folder",
       [&] { return Open(folder / u"nowhere\\m.txt", GENERIC_READ, 1) != INVALID_HANDLE_VALUE; }, ERROR_PATH_NOT_FOUND},
      {"open below a file", [&] { return Open(folder / u"file.txt\\x", GENERIC_READ, 1) != INVALID_HANDLE_VALUE; },
       ERROR_PATH_NOT_FOUND},
      {"open on another drive", [&] { return Open(u"Q:\\file.txt", GENERIC_READ, 1) != INVALID_HANDLE_VALUE; },
       ERROR_PATH_NOT_FOUND},
      {"open a folder as a file", [&] { return Open(folder / u"sub", GENERIC_READ, 1) != INVALID_HANDLE_VALUE; },
       ERROR_ACCESS_DENIED},
      {"create a file that exists",
       [&] { return Open(folder / u"file.txt", GENERIC_WRITE, 0, CREATE_NEW) != INVALID_HANDLE_VALUE; },
       ERROR_FILE_EXISTS},
      {"create a folder that exists", [&] { return api.CreateDirectory(folder / u"sub", nullptr); },
       ERROR_ALREADY_EXISTS},
      {"create a folder in a missing one", [&] { return api.CreateDirectory(folder / u"a\\b", nullptr); },
       ERROR_PATH_NOT_FOUND},
      {"remove a folder that is not empty", [&] { return api.RemoveDirectory(folder / u"sub"); }, ERROR_DIR_NOT_EMPTY},
      {"remove a file as a folder", [&] { return api.RemoveDirectory(folder / u"file.txt"); }, ERROR_DIRECTORY},
      {"delete a folder as a file", [&] { return api.DeleteFile(folder / u"sub"); }, ERROR_ACCESS_DENIED},
      {"delete a missing file", [&] { return api.DeleteFile(folder / u"missing.txt"); }, ERROR_FILE_NOT_FOUND},
      {"attributes of a missing file",
       [&] { return api.GetFileAttributes(folder / u"missing.txt") != INVALID_FILE_ATTRIBUTES; }, ERROR_FILE_NOT_FOUND},
      {"search a missing folder", [&] { return !Find(folder / u"nowhere\\*").empty(); }, ERROR_PATH_NOT_FOUND},
      {"search without a match", [&] { return !Find(folder / u"*.none").empty(); }, ERROR_FILE_NOT_FOUND},
      {"search for nothing", [&] { return !Find(folder.Path()).empty(); }, ERROR_FILE_NOT_FOUND},
      {"close an invalid handle", [&] { return api.CloseFile(INVALID_HANDLE_VALUE); }, ERROR_INVALID_HANDLE},
      {"seek an invalid handle", [&] { return api.Seek(INVALID_HANDLE_VALUE, 0, FILE_BEGIN) != -1; },
       ERROR_INVALID_HANDLE},
      {"unknown module", [&] { return !api.GetModuleFileName(12345).empty(); }, ERROR_MOD_NOT_FOUND},
  };
  // Each call starts with the error cleared, so a code left over from an earlier case cannot
  // satisfy the check.
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.Call()) << c.What;
    EXPECT_EQ(GetLastError(), c.Error) << c.What;
  }
}

// Two handles coexist only when each one's access is allowed by the other's share mode. For
// example, a first handle with read and write access that shares only reading refuses a second
// handle.
TEST(HostFileAPI, ShareModesWithLocks) {
  TTempFolder folder;
  UnicodeString name = folder / u"shared.txt";
  WriteHostFile(folder.HostPath() / "shared.txt", "content");
  constexpr uint32_t RW = GENERIC_READ | GENERIC_WRITE;
  struct {
    const char* What;
    uint32_t FirstAccess, FirstShare, SecondAccess, SecondShare;
    bool SecondOpens;
  } cases[] = {
      {"two readers sharing read", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {"reader after a writer", RW, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
      {"writer after a reader", GENERIC_READ, FILE_SHARE_READ, RW, FILE_SHARE_READ, false},
      {"reader after an exclusive reader", GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {"two writers", GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
  };
  // Each case opens and closes both handles, so no lock carries over into the next case.
  for (const auto& c : cases) {
    THandle first = Open(name, c.FirstAccess, c.FirstShare);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << c.What;
    THandle second = Open(name, c.SecondAccess, c.SecondShare);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.SecondOpens) << c.What;
    if (second != INVALID_HANDLE_VALUE)
      FileAPI().CloseFile(second);
    else
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << c.What;
    FileAPI().CloseFile(first);
  }
  // A create that meets a lock truncates nothing; delete and rename wait too.
  THandle holder = Open(name, GENERIC_READ, FILE_SHARE_READ);
  // The create must be refused before it truncates anything; the next line reads the host file to
  // prove the seven bytes of "content" are still there.
  EXPECT_EQ(Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadHostFile(folder.HostPath() / "shared.txt"), "content");
  EXPECT_FALSE(FileAPI().DeleteFile(name));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(FileAPI().MoveFile(name, folder / u"moved.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  FileAPI().CloseFile(holder);
  // Closing the last handle releases the lock, so the same delete that was refused above now
  // succeeds.
  EXPECT_TRUE(FileAPI().DeleteFile(name));
}

TEST(HostFileAPI, CreationDispositions) {
  TTempFolder folder;
  UnicodeString name = folder / u"d.txt";
  fs::path host = folder.HostPath() / "d.txt";
  // OPEN_ALWAYS sets the last error even when it succeeds: ERROR_SUCCESS when it made the file,
  // ERROR_ALREADY_EXISTS when the file was already there.
  THandle file = Open(name, GENERIC_WRITE, 0, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // made new
  uint32_t written = 0;
  EXPECT_TRUE(FileAPI().WriteFile(file, "hello", 5, written));
  FileAPI().CloseFile(file);
  file = Open(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // kept
  // Five bytes, from the "hello" written through the first handle.
  EXPECT_EQ(FileAPI().GetFileSize(file), 5);
  FileAPI().CloseFile(file);
  // CREATE_ALWAYS on an existing file empties it and also reports ERROR_ALREADY_EXISTS.
  file = Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // replaced
  EXPECT_EQ(FileAPI().GetFileSize(file), 0);
  FileAPI().WriteFile(file, "abc", 3, written);
  FileAPI().CloseFile(file);
  EXPECT_EQ(Open(name, GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);  // needs write access
  file = Open(name, GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  FileAPI().CloseFile(file);
  // The "abc" written above is gone on disk once TRUNCATE_EXISTING opens the file with write
  // access.
  EXPECT_EQ(fs::file_size(host), 0u);
  // TRUNCATE_EXISTING never creates a file, so a missing name fails.
  EXPECT_EQ(Open(folder / u"new.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(HostFileAPI, ReadOnlyFiles) {
  TTempFolder folder;
  UnicodeString name = folder / u"ro.txt";
  WriteHostFile(folder.HostPath() / "ro.txt", "data");
  ASSERT_TRUE(FileAPI().SetFileAttributes(name, FILE_ATTRIBUTE_READONLY));
  // A plain file also reports ARCHIVE, as c.jpg does in AttributesAndSearches.
  EXPECT_EQ(FileAPI().GetFileAttributes(name), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // Readable, not writable, not deletable, whoever runs the program.
  THandle reader = Open(name, GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  FileAPI().CloseFile(reader);
  EXPECT_EQ(Open(name, GENERIC_WRITE, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(FileAPI().DeleteFile(name));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Setting NORMAL clears the read-only state; ARCHIVE is still reported afterwards.
  ASSERT_TRUE(FileAPI().SetFileAttributes(name, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(FileAPI().GetFileAttributes(name), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(FileAPI().DeleteFile(name));
  // Folders keep no read-only state: their entries stay deletable.
  EXPECT_TRUE(FileAPI().SetFileAttributes(folder.Path(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(FileAPI().GetFileAttributes(folder.Path()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(HostFileAPI, AttributesAndSearches) {
  TTempFolder folder;
  // The names cover letter case, brackets that must match literally, a name without an extension
  // and a dot-file that counts as hidden.
  for (const char* name : {"a.txt", "B.TXT", "c.jpg", "noext", "x[1].txt", ".hidden"})
    WriteHostFile(folder.HostPath() / name, name);
  fs::create_directory(folder.HostPath() / "Sub");
  fs::create_directory(folder.HostPath() / "target");
  fs::create_directory_symlink(folder.HostPath() / "target", folder.HostPath() / "link");

  // The match ignores letter case, so B.TXT is found by "*.txt".
  EXPECT_EQ(Find(folder / u"*.txt"), (std::vector<std::string>{"B.TXT", "a.txt", "x[1].txt"}));
  // "?" matches exactly one character, so x[1].txt is left out.
  EXPECT_EQ(Find(folder / u"?.TxT"), (std::vector<std::string>{"B.TXT", "a.txt"}));
  // "*.*" also matches names without a dot (noext, Sub, link), and it lists the "." and ".."
  // entries.
  EXPECT_EQ(Find(folder / u"*.*"), (std::vector<std::string>{".", "..", ".hidden", "B.TXT", "Sub", "a.txt", "c.jpg",
                                                              "link", "noext", "target", "x[1].txt"}));
  EXPECT_EQ(Find(folder / u"x[1].txt"), (std::vector<std::string>{"x[1].txt"}));
  EXPECT_EQ(Find(folder / u"NOEXT"), (std::vector<std::string>{"noext"}));  // the stored name
  // "sub" finds the folder stored as "Sub"; an empty folder yields only "." and "..".
  EXPECT_EQ(Find(folder / u"sub\\*"), (std::vector<std::string>{".", ".."}));

  TWin32FindData data;
  THandle search = FileAPI().FindFirstFile(folder / u"c.JPG", data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // Five bytes, because WriteHostFile wrote each file's name as its content and "c.jpg" has five
  // characters.
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_GT(data.ftLastWriteTime.dwHighDateTime, 0x01D00000u);  // after 2014
  // A pattern without wildcards has at most one match, so the search is already exhausted.
  EXPECT_FALSE(FileAPI().FindNextFile(search, data));
  EXPECT_TRUE(FileAPI().FindClose(search));
  // The handle is no longer valid once it is closed, so a second close fails.
  EXPECT_FALSE(FileAPI().FindClose(search));

  EXPECT_EQ(FileAPI().GetFileAttributes(folder / u".hidden"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(FileAPI().GetFileAttributes(folder / u"SUB"), FILE_ATTRIBUTE_DIRECTORY);
  // A link to a folder reports both DIRECTORY and REPARSE_POINT.
  EXPECT_EQ(FileAPI().GetFileAttributes(folder / u"link"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // Removing a link to a folder removes the link, not what it points to.
  EXPECT_TRUE(FileAPI().RemoveDirectory(folder / u"link"));
  EXPECT_TRUE(fs::is_directory(folder.HostPath() / "target"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.HostPath() / "link")));
}

TEST(HostFileAPI, Renames) {
  TTempFolder folder;
  WriteHostFile(folder.HostPath() / "a.txt", "A");
  WriteHostFile(folder.HostPath() / "b.txt", "B");
  TFileAPI& api = FileAPI();
  // Without MOVEFILE_REPLACE_EXISTING the rename fails, because "B.TXT" names the existing b.txt
  // when letter case is ignored.
  EXPECT_FALSE(api.MoveFile(folder / u"a.txt", folder / u"B.TXT", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(api.MoveFile(folder / u"a.txt", folder / u"B.TXT", MOVEFILE_REPLACE_EXISTING));
  // The stored name "b.txt" is kept; only its content is replaced by a.txt's "A".
  EXPECT_EQ(ReadHostFile(folder.HostPath() / "b.txt"), "A");
  EXPECT_FALSE(fs::exists(folder.HostPath() / "a.txt"));
  // A new letter case of the same name renames the stored name.
  EXPECT_TRUE(api.MoveFile(folder / u"b.txt", folder / u"Final.TXT", 0));
  // Source and target are the same file, differing only in letter case; the check below shows that
  // exactly one entry remains, now spelled "FINAL.txt".
  EXPECT_TRUE(api.MoveFile(folder / u"final.txt", folder / u"FINAL.txt", 0));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.HostPath())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"FINAL.txt"}));
  EXPECT_FALSE(api.MoveFile(folder / u"missing", folder / u"x", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(HostFileAPI, HandlesReadWriteAndSeek) {
  TTempFolder folder;
  THandle file = Open(folder / u"rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A zero handle would count as a failure in callers that test it as a bool, so zero is never
  // handed out.
  EXPECT_NE(file, 0);
  uint32_t moved = 0;
  EXPECT_TRUE(FileAPI().WriteFile(file, "0123456789", 10, moved));
  EXPECT_EQ(moved, 10u);
  EXPECT_EQ(FileAPI().Seek(file, 4, FILE_BEGIN), 4);
  // The position is 4, so the file shrinks to "0123".
  EXPECT_TRUE(FileAPI().SetEndOfFile(file));
  EXPECT_EQ(FileAPI().GetFileSize(file), 4);
  // Seeking past the end does not change the file's size.
  EXPECT_EQ(FileAPI().Seek(file, 100, FILE_BEGIN), 100);  // past the end is allowed
  // From position 100, -200 would land at -100, so the seek is refused.
  EXPECT_EQ(FileAPI().Seek(file, -200, FILE_CURRENT), -1);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // The file is 4 bytes long, so two bytes before its end is position 2.
  EXPECT_EQ(FileAPI().Seek(file, -2, FILE_END), 2);
  char buffer[8] = {};
  // Only "23" is left between position 2 and the end, so 2 of the 8 requested bytes are read.
  EXPECT_TRUE(FileAPI().ReadFile(file, buffer, 8, moved));
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(std::string(buffer, 2), "23");
  EXPECT_TRUE(FileAPI().ReadFile(file, buffer, 8, moved));
  EXPECT_EQ(moved, 0u);  // the end of the file is no error
  EXPECT_TRUE(FileAPI().CloseFile(file));
  // The handle is no longer valid after the close, so even a zero-length read fails.
  EXPECT_FALSE(FileAPI().ReadFile(file, buffer, 0, moved));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HostFileAPI, ProgramAndCurrentFolder) {
  // Module 0 is the running program, reported as a path on drive C:.
  UnicodeString exe = FileAPI().GetModuleFileName(0);
  EXPECT_EQ(exe.substr(0, 3), u"C:\\");
  // Eleven characters: the backslash plus the ten of "host_tests".
  EXPECT_EQ(exe.substr(exe.size() - 11), u"\\host_tests");
  std::vector<UnicodeString> arguments = FileAPI().GetArguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(arguments.front().find(u"host_tests"), UnicodeString::npos);

  // Saved so the process's current folder can be set back at the end.
  UnicodeString saved = FileAPI().GetCurrentDirectory();
  TTempFolder folder;
  fs::create_directory(folder.HostPath() / "Here");
  ASSERT_TRUE(FileAPI().SetCurrentDirectory(folder / u"HERE"));
  // The folder was named "HERE" in the call, but the stored spelling "Here" is what comes back.
  EXPECT_EQ(FileAPI().GetCurrentDirectory(), folder / u"Here");
  WriteHostFile(folder.HostPath() / "Here" / "rel.txt", "r");
  EXPECT_NE(FileAPI().GetFileAttributes(u"rel.txt"), INVALID_FILE_ATTRIBUTES);
  // Relative names, including "..", resolve against the new current folder and ignore letter case.
  EXPECT_NE(FileAPI().GetFileAttributes(u"..\\here\\REL.TXT"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(FileAPI().SetCurrentDirectory(folder / u"missing"));
  ASSERT_TRUE(FileAPI().SetCurrentDirectory(saved));
}

// A FIFO or a device named as show data (a picture, a sound, a clip, the
// colour profile, a project) is refused at once, never waited on; writing to
// one stays as it was. Each open runs on a thread of its own, so that a
// regression fails the test instead of hanging it.
TEST(HostFileAPI, OnlyRegularFilesAreRead) {
  TTempFolder folder;
  // Opening a FIFO for reading blocks until a writer appears, which is why each open below runs on
  // its own thread and is waited on with a limit.
  ASSERT_EQ(mkfifo((folder.HostPath() / "pipe.jpg").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((folder.HostPath() / "pipe.icc").c_str(), 0600), 0);
  WriteHostFile(folder.HostPath() / "plain.jpg", "bytes");
  // Runs the open on a detached thread and gives it five seconds to return; a hung open is
  // reported as "waits" and does not stop the test run.
  auto refusedAtOnce = [](const char* what, std::function<bool()> open) {
    std::packaged_task<bool()> task(std::move(open));
    std::future<bool> opened = task.get_future();
    std::thread(std::move(task)).detach();  // left blocked if it regresses
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready) << what << " waits";
    EXPECT_FALSE(opened.get()) << what << " was opened";
  };
  // TFileStream reports failure by throwing EFileError; the lambda turns this into false.
  auto asStream = [](UnicodeString path) {
    return [path] {
      try {
        New<TFileStream>(path, GENERIC_READ, uint8_t(FILE_SHARE_READ), uint8_t(OPEN_EXISTING));
        return true;
      } catch (const EFileError&) {
        return false;
      }
    };
  };
  refusedAtOnce("a FIFO as a picture", asStream(folder / u"pipe.jpg"));
  refusedAtOnce("a FIFO as the colour profile", [&] {
    TBytes bytes;
    return LoadFileBytes(folder / u"pipe.icc", bytes);
  });
  refusedAtOnce("a device as a picture", asStream(u"C:\\dev\\zero"));
  // The handle-level open of a FIFO is refused too, with ERROR_ACCESS_DENIED.
  EXPECT_EQ(Open(folder / u"pipe.jpg", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A regular file still reads, in blocking mode.
  TBytes bytes;
  ASSERT_TRUE(LoadFileBytes(folder / u"plain.jpg", bytes));
  EXPECT_EQ(bytes.size(), 5u);
  // Writing to a device is still allowed; only reads are refused.
  THandle device = Open(u"C:\\dev\\null", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_NE(device, INVALID_HANDLE_VALUE) << "a device written to";
  if (device != INVALID_HANDLE_VALUE) FileAPI().CloseFile(device);
}

// The root of the user's temporary folders is a real folder of the user's
// that nobody else may enter: made so, or a fresh one when what stands at
// its name is another user's, a link or open to others.
TEST(HostFileAPI, UserTempRootIsPrivate) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtime ? runtime : "";
  // Unset so that the case table exercises the fallback in the shared folder; it is put back at
  // the end.
  unsetenv("XDG_RUNTIME_DIR");
  // The expected name in the shared folder is "ROOT-" followed by the effective user id; for user
  // id 1000 that is "ROOT-1000".
  const std::string leaf = "ROOT-" + std::to_string(geteuid());
  // lstat does not follow links, so a link never passes; the folder must be owned by the user with
  // mode exactly 0700.
  auto isPrivate = [](const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 0777) == 0700;
  };
  const struct {
    const char* Name;
    std::function<void(const fs::path& root, const fs::path& elsewhere)> Plant;
    bool Taken;  // the folder there is used
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, true},
      {"the user's private folder",
       [](const fs::path& root, const fs::path&) {
         fs::create_directory(root);
         // Permissions are replaced, not added, so the result is exactly 0700 whatever the umask.
         fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
         WriteHostFile(root / "kept", "x");
       },
       true},
      {"a link to a private folder",
       [](const fs::path& root, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, root); }, false},
      {"a folder others may enter",
       [](const fs::path& root, const fs::path&) {
         fs::create_directory(root);
         // Mode 0755: group and others may enter.
         fs::permissions(root,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec,
                         fs::perm_options::replace);
       },
       false},
      {"another user's folder",
       [](const fs::path& root, const fs::path&) {
         fs::create_directory(root);
         fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
         // Only the superuser can give a folder away; others test the rest.
         if (geteuid() == 0) {
           // Hands the folder to another user id, so it no longer belongs to the caller.
           EXPECT_EQ(chown(root.c_str(), 12345, 12345), 0);
         }
       },
       geteuid() != 0},
      {"a file", [](const fs::path& root, const fs::path&) { WriteHostFile(root, "x"); }, false},
  };
  // Every case gets a fresh shared folder, so nothing planted by one case is seen by the next.
  for (const auto& c : cases) {
    TTempFolder shared;
    const fs::path root = shared.HostPath() / leaf, elsewhere = shared.HostPath() / "elsewhere";
    fs::create_directory(elsewhere);
    // A private target, so a link to it fails only because it is a link.
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    c.Plant(root, elsewhere);
    bool standIn = true;
    // standIn comes back true when the name was already taken by something unusable and another
    // folder was made instead.
    UnicodeString made = FileAPI().MakeUserTempRoot(shared.Path(), u"ROOT", standIn);
    ASSERT_FALSE(made.empty()) << c.Name;
    EXPECT_EQ(standIn, !c.Taken) << c.Name;
    std::string host;
    ASSERT_TRUE(ToHostPath(made, host));
    // A used folder sits at exactly root; a refused one is replaced by another folder in the same
    // parent, as the checks below require.
    EXPECT_EQ(host == root.string(), c.Taken) << c.Name << ": " << host;
    EXPECT_TRUE(isPrivate(host)) << c.Name;
    EXPECT_EQ(fs::path(host).parent_path(), shared.HostPath()) << c.Name;
    // Nothing may have been written through the link into its target.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.Name;
  }
  // The user's runtime folder, when it is private, holds the root by its name.
  TTempFolder runtimeFolder, shared;
  fs::permissions(runtimeFolder.HostPath(), fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", runtimeFolder.HostPath().c_str(), 1);
  bool standIn = true;
  // The root is the runtime folder's path plus "ROOT", without the user id; the expected value
  // shows that Path() already ends in a separator.
  EXPECT_EQ(FileAPI().MakeUserTempRoot(shared.Path(), u"ROOT", standIn), runtimeFolder.Path() + u"ROOT");
  EXPECT_FALSE(standIn);
  // One others may enter is not the user's own.
  fs::permissions(runtimeFolder.HostPath(), fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(FileAPI().MakeUserTempRoot(shared.Path(), u"ROOT", standIn), shared.Path() + StdUtf8ToUnicode(leaf));
  if (runtime)
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

// The real path is what a program handed the name opens: links followed,
// ".." taken where a link leads (not by name), a relative name from the
// folder given, "\\" part of a name; nothing that exists, nothing.
TEST(HostFileAPI, RealPathsAreWhatAProgramOpens) {
  TTempFolder folder;
  const fs::path root = folder.HostPath();
  fs::create_directories(root / "show" / "a" / "b");
  std::ofstream(root / "show" / "a" / "x") << "x";
  // A backslash is an ordinary character in a host file name.
  std::ofstream(root / "show" / "back\\slash") << "x";
  fs::create_directory_symlink(root / "show", root / "linked");
  fs::create_directory_symlink(root / "show" / "a" / "b", root / "show" / "deep");
  // The temporary root is made canonical because the expected results have every link resolved,
  // including any above the temporary folder.
  const UnicodeString show = FromHostPath((fs::canonical(root) / "show").string());
  auto real = [](const std::string& name, const UnicodeString& in = UnicodeString()) {
    return Utf8(FileAPI().GetRealPath(StdUtf8ToUnicode(name), in));
  };
  const std::string r = root.string(), x = Utf8(show + u"\\a\\x");
  EXPECT_EQ(real(r + "/linked/a/x"), x);
  EXPECT_EQ(real(r + "/show//a/./x"), x);
  // deep leads to show/a/b, so ".." goes to show/a, where x exists; taken by name it would be
  // show/x, which does not exist.
  EXPECT_EQ(real(r + "/show/deep/../x"), x);
  EXPECT_EQ(real("deep/../x", folder / u"show"), x);
  EXPECT_EQ(real("a/x", folder / u"linked"), x);
  // "." in the linked folder resolves to where the link leads.
  EXPECT_EQ(real(".", folder / u"linked"), Utf8(show));
  EXPECT_EQ(real("back\\slash", folder / u"show"), Utf8(show + u"\\back\\slash"));
  // Two levels up from show/a/b is show, and show/x does not exist, so the result is empty.
  EXPECT_EQ(real(r + "/show/deep/../../x"), "");
  EXPECT_EQ(real("x", folder / u"show"), "");
  // An empty name resolves to nothing.
  EXPECT_EQ(real(""), "");
}

}  // namespace
