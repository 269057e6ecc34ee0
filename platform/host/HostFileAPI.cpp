/*
 * Implements the platform layer's file API over POSIX calls, translating Windows-style paths
 * through ToHostPath and failures into Windows last-error codes. File handles encode a descriptor
 * and search handles index a locked table of shared searches; their low two bits tell the two
 * apart. CreateFile emulates share modes with flock locks, which IsFileLocked then probes before
 * MoveFile and DeleteFile touch a file. InitHostFileAPI must run before FileAPIClass is used, and
 * DoneHostFileAPI only clears that pointer.
 */
#include "platform/host/HostFileAPI.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/sxExceptions.h"
#include "core/sxStringUtils.h"
#include "platform/host/HostErrors.h"
#include "platform/host/HostPath.h"

namespace {

// File handles carry the descriptor: (fd + 1) * 4, never 0 or -1. Search
// handles are slots of a table, tagged with bit 1.
THandle HandleOfFd(int fd) { return static_cast<THandle>(fd + 1) << 2; }

// Reverses HandleOfFd: handle 12 gives descriptor 2. Zero, negative, search-tagged or too large
// handles give -1.
int FdOfHandle(THandle handle) {
  if (handle <= 0 || (handle & 3) != 0 || (handle >> 2) > INT_MAX) return -1;
  return static_cast<int>((handle >> 2) - 1);
}

// Sets the last error and returns false, so callers can write "ok || FailWith(code)" as one return
// expression.
bool FailWith(uint32_t code) {
  SetLastError(code);
  return false;
}

// Reads errno when called, so nothing may run between the failing call and this one. The path lets
// ENOENT be split into file or folder not found.
bool FailWithErrno(const std::string& hostPath = std::string()) {
  SetLastErrorFromErrno(errno, hostPath);
  return false;
}

// A descriptor that was valid but lacks the access asked for.
uint32_t AccessErrorFor(int fd) { return fcntl(fd, F_GETFD) != -1 ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE; }

// Counts 100-nanosecond ticks since 1601 and splits them into 32-bit halves; the Unix epoch with
// zero nanoseconds gives 116444736000000000 ticks.
TFileTime FileTimeOf(const timespec& time) {
  // Seconds from 1601-01-01 to 1970-01-01.
  uint64_t ticks = (static_cast<uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(time.tv_nsec) / 100;
  return TFileTime{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Attributes from stat: folders, read-only files (no owner write bit),
// hidden dot-names, symbolic links as reparse points.
uint32_t AttributesOf(const struct stat& info, std::string_view name, bool isLink) {
  // A non-folder always gets the archive bit, and gets read-only only when the owner write bit is
  // clear; group and other write bits are ignored.
  uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode))
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  else {
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  }
  // "." is too short and ".." is excluded, so neither is hidden, while ".profile" is.
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (isLink) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}

// Returns the part after the last slash, or the whole path when there is none; "/a/b" gives "b"
// and "/a/" gives an empty name. The result views hostPath, which must outlive it.
std::string_view LastName(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? std::string_view(hostPath) : std::string_view(hostPath).substr(slash + 1);
}

// State of one search: the open directory stream that NextMatch reads and the mask each entry name
// must match.
struct TSearch {
  std::unique_ptr<DIR, TDirCloser> Dir;  // null for a search of one exact name
  UnicodeString Mask;
};

// Open searches. A closed search stays alive while a call still uses it.
class TSearchTable {
 public:
  // Reuses the lowest empty slot before growing. Slot 0 becomes handle (1<<2)|2 = 6 and slot 1
  // becomes 10, so a search handle is never 0 and its low bits are always 10.
  THandle Add(std::shared_ptr<TSearch> search) {
    std::lock_guard guard(Lock);
    size_t slot = 0;
    while (slot < Slots.size() && Slots[slot]) ++slot;
    if (slot == Slots.size()) Slots.emplace_back();
    Slots[slot] = std::move(search);
    return (static_cast<THandle>(slot + 1) << 2) | 2;
  }
  // Returns a shared owner, so FindClose on another thread may clear the slot while this caller
  // still reads the search. An empty slot yields null.
  std::shared_ptr<TSearch> Find(THandle handle) {
    std::lock_guard guard(Lock);
    size_t slot;
    return SlotOf(handle, slot) ? Slots[slot] : nullptr;
  }
  // A slot that is already empty fails, so a second FindClose reports an invalid handle.
  bool Remove(THandle handle) {
    std::lock_guard guard(Lock);
    size_t slot;
    if (!SlotOf(handle, slot) || !Slots[slot]) return false;
    Slots[slot].reset();
    return true;
  }

 private:
  // Checks only the tag and the range; the slot may still be empty, which callers treat as a
  // closed search.
  bool SlotOf(THandle handle, size_t& slot) const {
    if (handle <= 0 || (handle & 3) != 2) return false;
    slot = static_cast<size_t>(handle >> 2) - 1;
    return slot < Slots.size();
  }
  std::mutex Lock;
  std::vector<std::shared_ptr<TSearch>> Slots;
};

// Describes one folder entry relative to an open folder descriptor. It trusts the d_type from
// readdir and runs an extra lstat only when that type is unknown. It returns false when the entry
// cannot be stat'ed, for instance when it vanished after readdir.
bool FillFindData(int folderFd, const char* name, unsigned char type, TWin32FindData& data) {
  struct stat info;
  bool isLink = type == DT_LNK;
  if (type == DT_UNKNOWN) {
    if (fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    isLink = S_ISLNK(info.st_mode);
  }
  // A link reports what it points to; a dangling one reports itself.
  if (fstatat(folderFd, name, &info, 0) != 0 && fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  data.dwFileAttributes = AttributesOf(info, name, isLink);
  // The creation time is filled from st_mtim, the same as the last write time.
  data.ftCreationTime = FileTimeOf(info.st_mtim);
  data.ftLastAccessTime = FileTimeOf(info.st_atim);
  data.ftLastWriteTime = FileTimeOf(info.st_mtim);
  // Folders report size zero. The 64-bit size is split into halves: 5 GiB (0x140000000) gives high
  // 1 and low 0x40000000.
  uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
  data.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  data.nFileSizeLow = static_cast<uint32_t>(size);
  data.cFileName = StdUtf8ToUnicode(name);
  // No short names exist, so the alternate name is left empty.
  data.cAlternateFileName.clear();
  return true;
}

// True when another open handle holds the file (the system refuses to
// delete or rename a file that is open without delete sharing).
bool IsFileLocked(const std::string& hostPath) {
  // O_NONBLOCK keeps open from waiting on a FIFO. O_NOFOLLOW makes a link fail to open, so a link
  // counts as unlocked, as does any file that cannot be opened.
  int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // The probe lock is dropped when the descriptor closes; any failure other than EWOULDBLOCK
  // counts as unlocked.
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

// Copies in 64 KiB chunks, creating the target with the source's permission bits. errno is saved
// around the closes, so the caller sees the error from the copy loop.
bool CopyFileContents(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info;
  fstat(in, &info);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    int saved = errno;
    close(in);
    errno = saved;
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Writes may be partial, so the inner loop resumes from done until the whole chunk is out; a
    // zero-byte write ends the copy as a failure.
    for (ssize_t done = 0; done < n && ok;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w;
    }
    if (!ok) break;
  }
  int saved = errno;
  close(in);
  if (close(out) != 0) ok = false;
  errno = saved;
  return ok;
}

// Carries out Windows-style file calls with POSIX calls. Its only state is the table of open
// searches.
class THostFileAPI final : public TFileAPI {
 public:
  // Only module 0, the running program, is known. readlink adds no terminator, so its returned
  // length bounds the path.
  UnicodeString GetModuleFileName(THandle module) override {
    if (module != 0) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return UnicodeString();
    }
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n < 0) {
      FailWithErrno();
      return UnicodeString();
    }
    return FromHostPath(std::string_view(path, static_cast<size_t>(n)));
  }

  // Splits /proc/self/cmdline at its NUL separators; the trailing NUL adds no empty argument. An
  // unreadable file gives an empty list.
  std::vector<UnicodeString> GetArguments() override {
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    std::string raw;
    if (fd >= 0) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof(buffer))) > 0) raw.append(buffer, static_cast<size_t>(n));
      close(fd);
    }
    std::vector<UnicodeString> arguments;
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      arguments.push_back(StdUtf8ToUnicode(std::string_view(raw).substr(start, end - start)));
      start = end + 1;
    }
    return arguments;
  }

  UnicodeString GetCurrentDirectory() override {
    char path[PATH_MAX];
    if (!getcwd(path, sizeof(path))) {
      FailWithErrno();
      return UnicodeString();
    }
    return FromHostPath(path);
  }

  bool SetCurrentDirectory(const UnicodeString& path) override {
    std::string host;
    if (!ToHostPath(path, host)) return false;
    // Passing host lets a missing parent report path-not-found rather than file-not-found.
    return chdir(host.c_str()) == 0 || FailWithErrno(host);
  }

  // Splits the pattern at its last slash or backslash into a folder, which keeps its trailing
  // separator, and a mask. "C:\dir\*.txt" gives folder "C:\dir\" and mask "*.txt"; a bare "*.txt"
  // searches ".".
  THandle FindFirstFile(const UnicodeString& pattern, TWin32FindData& data) override {
    size_t split = pattern.find_last_of(u"\\/");
    UnicodeString folder = split == UnicodeString::npos ? UnicodeString() : pattern.substr(0, split + 1);
    auto search = std::make_shared<TSearch>();
    search->Mask = split == UnicodeString::npos ? pattern : pattern.substr(split + 1);
    if (folder.empty() && search->Mask.size() >= 2 && search->Mask[1] == u':') {  // "C:*.txt"
      folder = search->Mask.substr(0, 2);
      search->Mask.erase(0, 2);
    }
    std::string hostFolder;
    if (!ToHostPath(folder.empty() ? UnicodeString(u".") : folder, hostFolder)) return INVALID_HANDLE_VALUE;
    // An empty mask, as for a pattern ending in a separator, matches nothing.
    if (search->Mask.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    // The folder is checked before the mask, so a missing folder reports path-not-found and not
    // file-not-found.
    if (stat(hostFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    if (search->Mask.find_first_of(u"*?") == UnicodeString::npos) {
      // One name: found under its exact name or without regard to case.
      std::string host;
      if (!ToHostPath(folder + search->Mask, host)) return INVALID_HANDLE_VALUE;
      std::string_view name = LastName(host);
      // Opens the folder part of the translated path, so the entry is looked up under the name
      // ToHostPath resolved. The search keeps no directory stream, so FindNextFile then reports no
      // more files.
      int folderFd = open(host.substr(0, host.size() - name.size()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      bool found = folderFd >= 0 && FillFindData(folderFd, std::string(name).c_str(), DT_UNKNOWN, data);
      if (folderFd >= 0) close(folderFd);
      if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      return Searches.Add(std::move(search));
    }
    // With wildcards the folder is read entry by entry: the first match is returned now and the
    // rest come from FindNextFile.
    search->Dir.reset(opendir(hostFolder.c_str()));
    if (!search->Dir) {
      FailWithErrno(hostFolder);
      return INVALID_HANDLE_VALUE;
    }
    if (!NextMatch(*search, data)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return Searches.Add(std::move(search));
  }

  // A one-name search has no Dir, so it ends after its first result.
  bool FindNextFile(THandle handle, TWin32FindData& data) override {
    std::shared_ptr<TSearch> search = Searches.Find(handle);
    if (!search) return FailWith(ERROR_INVALID_HANDLE);
    if (!search->Dir || !NextMatch(*search, data)) return FailWith(ERROR_NO_MORE_FILES);
    return true;
  }

  // Closing drops the table's reference; a FindNextFile that already holds the search finishes
  // with it first.
  bool FindClose(THandle handle) override { return Searches.Remove(handle) || FailWith(ERROR_INVALID_HANDLE); }

  // Follows links for the attributes, but checks the link itself with lstat to add the
  // reparse-point bit. A dangling link fails as not found.
  uint32_t GetFileAttributes(const UnicodeString& path) override {
    std::string host;
    if (!ToHostPath(path, host)) return INVALID_FILE_ATTRIBUTES;
    struct stat info;
    if (stat(host.c_str(), &info) != 0) {
      FailWithErrno(host);
      return INVALID_FILE_ATTRIBUTES;
    }
    struct stat link;
    bool isLink = lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    return AttributesOf(info, LastName(host), isLink);
  }

  bool SetFileAttributes(const UnicodeString& path, uint32_t attributes) override {
    std::string host;
    if (!ToHostPath(path, host)) return false;
    struct stat info;
    if (stat(host.c_str(), &info) != 0) return FailWithErrno(host);
    // Only the read-only bit has a Linux form, and only for files: a
    // read-only folder would stop its entries from being deleted.
    if (S_ISDIR(info.st_mode)) return true;
    mode_t mode = info.st_mode & 07777;
    // Setting read-only clears every write bit, while clearing it restores only the owner's: 0664
    // becomes 0444, then 0644.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    // chmod is skipped when the mode would not change.
    return mode == (info.st_mode & 07777) || chmod(host.c_str(), mode) == 0 || FailWithErrno(host);
  }

  bool CreateDirectory(const UnicodeString& path, TSecurityAttributes*) override {
    std::string host;
    if (!ToHostPath(path, host)) return false;
    // Mode 0777 is narrowed by the process umask.
    return mkdir(host.c_str(), 0777) == 0 || FailWithErrno(host);
  }

  bool RemoveDirectory(const UnicodeString& path) override {
    std::string host;
    if (!ToHostPath(path, host)) return false;
    struct stat info;
    if (lstat(host.c_str(), &info) != 0) return FailWithErrno(host);
    if (S_ISLNK(info.st_mode)) {
      // A link to a folder is removed as a folder; the target stays.
      struct stat target;
      if (stat(host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return FailWith(ERROR_DIRECTORY);
      return unlink(host.c_str()) == 0 || FailWithErrno(host);
    }
    // A regular file or other non-folder is refused with ERROR_DIRECTORY.
    if (!S_ISDIR(info.st_mode)) return FailWith(ERROR_DIRECTORY);
    return rmdir(host.c_str()) == 0 || FailWithErrno(host);
  }

  // Opens or creates according to the disposition, refuses what the system would not open, takes
  // an flock for the share mode and truncates last. On any refusal, a file this call created is
  // unlinked again. Success sets ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found an
  // existing file.
  THandle CreateFile(const UnicodeString& path, uint32_t access, uint32_t shareMode, TSecurityAttributes*,
                     uint32_t disposition, uint32_t flagsAndAttributes, THandle) override {
    std::string host;
    if (!ToHostPath(path, host)) return INVALID_HANDLE_VALUE;
    // GENERIC_ALL, FILE_READ_DATA, FILE_WRITE_DATA and FILE_APPEND_DATA too.
    bool wantRead = (access & (GENERIC_READ | 0x10000000u | 0x1u)) != 0;
    bool wantWrite = (access & (GENERIC_WRITE | 0x10000000u | 0x2u | 0x4u)) != 0;
    int flags = O_CLOEXEC | (wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY);
    // CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS may create; CREATE_ALWAYS and TRUNCATE_EXISTING
    // empty an existing file.
    bool create = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    // Dispositions outside the CREATE_NEW to TRUNCATE_EXISTING range are rejected, as is
    // truncating without write access.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING || (disposition == TRUNCATE_EXISTING && !wantWrite)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    // The own-file flag refuses to follow a final link and limits a new file to the owner's bits:
    // 0666 becomes 0600 and read-only 0444 becomes 0400.
    bool ownOnly = (flagsAndAttributes & FILE_FLAG_OWN_FILE_ONLY) != 0;
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (ownOnly) {
      flags |= O_NOFOLLOW;
      mode &= 0600;
    }
    // A reader never waits in open: a FIFO or device named as a file (a
    // show's picture, sound or profile) is refused below, not waited on.
    if (!wantWrite) flags |= O_NONBLOCK;
    // existed tells the later steps whether a refusal must remove the file and whether the checks
    // for existing files apply.
    bool existed = true;
    int fd = -1;
    if (disposition == CREATE_NEW) {
      fd = open(host.c_str(), flags | O_CREAT | O_EXCL, mode);
      existed = false;
      if (fd < 0 && errno == EEXIST) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
    } else {
      fd = open(host.c_str(), flags);
      // The open comes first and the exclusive create second, so the code knows whether it made
      // the file. If another process creates the file in between, it is opened as an existing one.
      if (fd < 0 && errno == ENOENT && create) {
        fd = open(host.c_str(), flags | O_CREAT | O_EXCL, mode);
        existed = false;
        if (fd < 0 && errno == EEXIST) fd = open(host.c_str(), flags), existed = true;  // made meanwhile
      }
    }
    if (fd < 0) {
      FailWithErrno(host);
      return INVALID_HANDLE_VALUE;
    }
    // The system opens no folders as files and no read-only file for writing.
    struct stat info;
    uint32_t refusal = ERROR_SUCCESS;
    // The checks run in order and the first failure wins. The last check clears O_NONBLOCK, so
    // reads on the returned handle block normally.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || (existed && wantWrite && !(info.st_mode & S_IWUSR)))
      refusal = ERROR_ACCESS_DENIED;
    // Only regular files are read: the rest would block or never end.
    else if (!wantWrite && !S_ISREG(info.st_mode))
      refusal = ERROR_ACCESS_DENIED;
    // Someone else's file, a device or a second name of another file is
    // not the user's own, whatever its permissions.
    else if (ownOnly && existed && (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1))
      refusal = ERROR_ACCESS_DENIED;
    else if (!wantWrite && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
      refusal = WinErrorFromErrno(errno);
    // Share modes: a reader that lets others read takes a shared lock,
    // every other opener an exclusive one; a conflict is a sharing violation.
    if (refusal == ERROR_SUCCESS && (wantRead || wantWrite)) {
      // A reader that shares reads takes LOCK_SH and coexists with other such readers. A writer,
      // or a reader that does not share, takes LOCK_EX and fails against any of them. flock is
      // advisory, so it only holds back openers that also lock.
      int lock = !wantWrite && (shareMode & FILE_SHARE_READ) ? LOCK_SH : LOCK_EX;
      if (flock(fd, lock | LOCK_NB) != 0) refusal = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(errno);
    }
    // Truncate only once the lock is held, so a refused open loses nothing.
    if (refusal == ERROR_SUCCESS && truncate && existed && ftruncate(fd, 0) != 0) refusal = WinErrorFromErrno(errno);
    // Only a file this call created is unlinked, so a refusal leaves an existing file as it was.
    if (refusal != ERROR_SUCCESS) {
      if (!existed) unlink(host.c_str());
      close(fd);
      SetLastError(refusal);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return HandleOfFd(fd);
  }

  int64_t GetFileSize(THandle file) override {
    int fd = FdOfHandle(file);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    }
    // Success clears the last error, so a caller can tell a real size from the -1 failure value.
    SetLastError(ERROR_SUCCESS);
    return info.st_size;
  }

  bool CloseFile(THandle handle) override {
    int fd = FdOfHandle(handle);
    if (fd < 0) return FailWith(ERROR_INVALID_HANDLE);
    // Closing the descriptor also drops the share-mode flock taken by CreateFile.
    return close(fd) == 0 || FailWithErrno();
  }

  // Before renaming, a locked source is a sharing violation, and an existing target needs
  // MOVEFILE_REPLACE_EXISTING and must be neither a folder nor locked. Across file systems, only a
  // regular file is copied and then deleted, and only with MOVEFILE_COPY_ALLOWED.
  bool MoveFile(const UnicodeString& oldPath, const UnicodeString& newPath, uint8_t flags) override {
    std::string from, to;
    if (!ToHostPath(oldPath, from) || !ToHostPath(newPath, to)) return false;
    struct stat source, target;
    if (lstat(from.c_str(), &source) != 0) return FailWithErrno(from);
    bool targetExists = lstat(to.c_str(), &target) == 0;
    if (targetExists && source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
      // Same entry, new letter case: rename to the name as given.
      size_t slash = to.rfind('/');
      // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, taking the whole
      // name.
      UnicodeString givenName = newPath.substr(newPath.find_last_of(u"\\/") + 1);
      to = to.substr(0, slash + 1) + UnicodeToStdUtf8(givenName);
      targetExists = false;
    }
    // IsFileLocked probes with an exclusive flock, so any CreateFile handle still open on the
    // source blocks the move.
    if (S_ISREG(source.st_mode) && IsFileLocked(from)) return FailWith(ERROR_SHARING_VIOLATION);
    if (targetExists) {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailWith(ERROR_ALREADY_EXISTS);
      if (S_ISDIR(target.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
      if (S_ISREG(target.st_mode) && IsFileLocked(to)) return FailWith(ERROR_ACCESS_DENIED);
    }
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    // rename cannot cross file systems (EXDEV). The source is unlinked only after the copy has
    // fully succeeded.
    if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(source.st_mode)) {
      if (!CopyFileContents(from, to)) return FailWithErrno(to);
      return unlink(from.c_str()) == 0 || FailWithErrno(from);
    }
    return FailWithErrno(to);
  }

  // lstat makes a link be deleted itself, never its target. A regular file is refused while
  // read-only or while a handle holds it.
  bool DeleteFile(const UnicodeString& path) override {
    std::string host;
    if (!ToHostPath(path, host)) return false;
    struct stat info;
    if (lstat(host.c_str(), &info) != 0) return FailWithErrno(host);
    if (S_ISDIR(info.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    if (S_ISREG(info.st_mode)) {
      if (!(info.st_mode & S_IWUSR)) return FailWith(ERROR_ACCESS_DENIED);  // read-only
      if (IsFileLocked(host)) return FailWith(ERROR_SHARING_VIOLATION);
    }
    return unlink(host.c_str()) == 0 || FailWithErrno(host);
  }

  int32_t GetFileVersion(const UnicodeString& path) override {
    // Linux files carry no version resource.
    std::string host;
    struct stat info;
    if (!ToHostPath(path, host)) return -1;
    // A reachable file reports ERROR_RESOURCE_TYPE_NOT_FOUND and a missing one its errno code; -1
    // is returned either way.
    if (stat(host.c_str(), &info) != 0)
      FailWithErrno(host);
    else
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return -1;
  }

  bool GetShortPathName(const UnicodeString& path, AnsiString& shortPath) override {
    // There are no short names: the short form is the path itself.
    shortPath = UnicodeToAnsi(path);
    // True only when the path exists; shortPath is set either way.
    return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
  }

  int64_t Seek(THandle file, int64_t distance, uint32_t method) override {
    int fd = FdOfHandle(file);
    if (fd < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    }
    // Any method other than FILE_BEGIN, FILE_CURRENT or FILE_END maps to -1 and is an invalid
    // parameter.
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    off_t position = lseek(fd, distance, whence);
    if (position < 0) {
      // A seek before the start fails with EINVAL, reported as ERROR_NEGATIVE_SEEK.
      SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : WinErrorFromErrno(errno));
      return -1;
    }
    SetLastError(ERROR_SUCCESS);
    return position;
  }

  // Truncates or extends the file to the current position. A descriptor opened without write
  // access makes ftruncate fail with EBADF or EINVAL, which is reported as access denied while the
  // descriptor is still open.
  bool SetEndOfFile(THandle file) override {
    int fd = FdOfHandle(file);
    if (fd < 0) return FailWith(ERROR_INVALID_HANDLE);
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) return FailWithErrno();
    if (ftruncate(fd, position) == 0) return true;
    return FailWith(errno == EBADF || errno == EINVAL ? AccessErrorFor(fd) : WinErrorFromErrno(errno));
  }

  // Loops until count bytes arrive or the file ends, joining short reads and retrying on EINTR.
  // Reaching the end still returns true, with transferred below count.
  bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& transferred) override {
    transferred = 0;
    int fd = FdOfHandle(file);
    if (fd < 0) return FailWith(ERROR_INVALID_HANDLE);
    // At least one call, so that an empty read still checks the handle.
    do {
      ssize_t n = read(fd, static_cast<char*>(buffer) + transferred, count - transferred);
      if (n < 0 && errno == EINTR) continue;
      // EBADF on a descriptor that is still open means it was opened without read access.
      if (n < 0) return FailWith(errno == EBADF ? AccessErrorFor(fd) : WinErrorFromErrno(errno));
      if (n == 0) break;
      transferred += static_cast<uint32_t>(n);
    } while (transferred < count);
    return true;
  }

  // Loops over partial writes and retries on EINTR. With count 0, the single write still checks
  // the handle.
  bool WriteFile(THandle file, const void* buffer, uint32_t count, uint32_t& transferred) override {
    transferred = 0;
    int fd = FdOfHandle(file);
    if (fd < 0) return FailWith(ERROR_INVALID_HANDLE);
    do {
      ssize_t n = write(fd, static_cast<const char*>(buffer) + transferred, count - transferred);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FailWith(errno == EBADF ? AccessErrorFor(fd) : WinErrorFromErrno(errno));
      // A write that makes no progress on a nonzero count is reported as a full disk.
      if (n == 0 && count > 0) return FailWith(ERROR_DISK_FULL);
      transferred += static_cast<uint32_t>(n);
    } while (transferred < count);
    return true;
  }

  // A link /a/b/l that points to "x/y" gives target /a/b/x/y; an absolute target is kept as read.
  bool GetLinkTarget(const UnicodeString& path, UnicodeString& target) override {
    std::string host;
    if (!ToHostPath(path, host)) return false;
    char buffer[PATH_MAX];
    ssize_t n = readlink(host.c_str(), buffer, sizeof(buffer) - 1);
    if (n < 0) return FailWithErrno(host);
    std::string text(buffer, static_cast<size_t>(n));
    // A relative target is relative to the link's own folder.
    if (text.empty() || text[0] != '/') text = host.substr(0, host.rfind('/') + 1) + text;
    target = FromHostPath(text);
    return true;
  }

  // Returns the path realpath gives with every link and dot resolved. It returns empty for an
  // empty name, an embedded NUL, a folder that fails to translate, or a name that does not
  // resolve. A relative name is joined to the translated folder, but the name itself is not passed
  // through ToHostPath.
  UnicodeString GetRealPath(const UnicodeString& name, const UnicodeString& folder) override {
    if (name.empty() || name.find(u'\0') != UnicodeString::npos) return UnicodeString();
    // The name as it is: a ".." after a link climbs from where the link
    // leads, as in the program that opens it.
    std::string host = UnicodeToStdUtf8(name);
    if (host.front() != '/' && !folder.empty()) {
      std::string hostFolder;
      if (!ToHostPath(folder, hostFolder)) return UnicodeString();
      host = hostFolder + "/" + host;
    }
    char* real = realpath(host.c_str(), nullptr);
    if (!real) return UnicodeString();
    UnicodeString result = FromHostPath(real);
    std::free(real);
    return result;
  }

  UnicodeString GetUserPath(const UnicodeString& path) override { return ToUserPath(path); }

  // Prefers XDG_RUNTIME_DIR when it is an absolute private folder. Otherwise it uses the shared
  // temp folder with the effective uid appended, so name "app" with uid 1000 gives "app-1000". If
  // that folder cannot be made private, a new random-suffixed folder is made and standIn is set to
  // true.
  UnicodeString MakeUserTempRoot(const UnicodeString& sharedTemp, const UnicodeString& name, bool& standIn) override {
    standIn = false;
    std::string folder, leaf = UnicodeToStdUtf8(name);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) {
      folder = runtime;
    } else {
      if (!ToHostPath(sharedTemp, folder)) return UnicodeString();
      leaf += "-" + std::to_string(geteuid());
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string root = folder + "/" + leaf;
    if (MakePrivateFolder(root)) return FromHostPath(root);
    // Someone else's name: another user's folder, a link, or a folder
    // others may write in. It is left as it is.
    std::string fresh = root + "-XXXXXX";
    // mkdtemp fills in the XXXXXX and creates the folder itself, with owner-only permissions.
    if (mkdtemp(fresh.data())) {
      standIn = true;
      return FromHostPath(fresh);
    }
    FailWithErrno(fresh);
    return UnicodeString();
  }

 private:
  // Continues the directory stream after the last match, skipping entries that fail the mask or
  // vanish before they can be stat'ed. "." and ".." are candidates like any other name.
  bool NextMatch(TSearch& search, TWin32FindData& data) {
    while (dirent* entry = readdir(search.Dir.get())) {
      if (!MatchesMask(StdUtf8ToUnicode(entry->d_name), search.Mask)) continue;
      if (FillFindData(dirfd(search.Dir.get()), entry->d_name, entry->d_type, data)) return true;
    }
    return false;
  }

  // Shared across threads; the table's own mutex guards its slots.
  TSearchTable Searches;
};

}  // namespace

// Because lstat is used, a link to a folder never counts as private. The folder must belong to the
// effective user and grant group and others nothing: 0700 passes, 0750 fails.
bool IsPrivateFolder(const char* hostPath) {
  struct stat info;
  return lstat(hostPath, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

bool MakePrivateFolder(const std::string& hostPath) {
  // An existing path counts only when it is a private folder; any other mkdir failure returns
  // false.
  return mkdir(hostPath.c_str(), 0700) == 0 || (errno == EEXIST && IsPrivateFolder(hostPath.c_str()));
}

void InitHostFileAPI() {
  // Never destroyed: files may still be closed while the program ends.
  static THostFileAPI* api = new THostFileAPI;
  FileAPIClass = api;
}

// Only clears the global pointer. The object stays alive, and a later InitHostFileAPI sets the
// same object again.
void DoneHostFileAPI() { FileAPIClass = nullptr; }
