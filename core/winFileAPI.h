// The file-system API: every file-system call of the library goes through
// the one process-wide instance FileAPIClass, so the whole file access can
// be redirected by installing another implementation. Paths are UTF-16 with
// backslashes and drive or UNC roots; the platform layer converts them at its
// edge. No operation raises: each returns the system's result and leaves the
// thread's last error (GetLastError) as the system set it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sxTypes.h"

// Access rights, share modes and creation dispositions of CreateFile.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FILE_SHARE_READ = 1;
constexpr uint32_t FILE_SHARE_WRITE = 2;
constexpr uint32_t FILE_SHARE_DELETE = 4;
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;

// File attributes.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

// CreateFile flag for a file at a path others may have prepared (a log): a
// link there is not followed, and a file found there opens only when it is a
// regular file of this user's with no second name (else ERROR_ACCESS_DENIED,
// for a link ERROR_CANT_RESOLVE_FILENAME); a file it makes is the user's alone.
constexpr uint32_t FILE_FLAG_OWN_FILE_ONLY = 0x00200000;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Seek origins.
constexpr uint32_t FILE_BEGIN = 0;
constexpr uint32_t FILE_CURRENT = 1;
constexpr uint32_t FILE_END = 2;

// MoveFile flags.
constexpr uint8_t MOVEFILE_REPLACE_EXISTING = 1;
constexpr uint8_t MOVEFILE_COPY_ALLOWED = 2;
constexpr uint8_t MOVEFILE_WRITE_THROUGH = 8;

// Security attributes: accepted and passed on, never interpreted here.
struct TSecurityAttributes;

// 100-nanosecond intervals since 1601-01-01 (UTC).
struct TFileTime {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

// One entry found by FindFirstFile / FindNextFile.
struct TWin32FindData {
  uint32_t dwFileAttributes = 0;
  TFileTime ftCreationTime;
  TFileTime ftLastAccessTime;
  TFileTime ftLastWriteTime;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  UnicodeString cFileName;
  UnicodeString cAlternateFileName;
};

class TFileAPI {
 public:
  virtual ~TFileAPI() = default;

  // Full path of a module; 0 is the program itself.
  virtual UnicodeString GetModuleFileName(THandle module) = 0;
  // The program's arguments as the system passed them, the program first:
  // one string each, never joined into a line to be split again (a file
  // name may hold blanks, quotes and option words).
  virtual std::vector<UnicodeString> GetArguments() = 0;
  virtual UnicodeString GetCurrentDirectory() = 0;
  virtual bool SetCurrentDirectory(const UnicodeString& path) = 0;
  // The search handle, INVALID_HANDLE_VALUE when nothing matches.
  virtual THandle FindFirstFile(const UnicodeString& pattern, TWin32FindData& data) = 0;
  virtual bool FindNextFile(THandle search, TWin32FindData& data) = 0;
  virtual bool FindClose(THandle search) = 0;
  // INVALID_FILE_ATTRIBUTES when the path does not exist.
  virtual uint32_t GetFileAttributes(const UnicodeString& path) = 0;
  virtual bool SetFileAttributes(const UnicodeString& path, uint32_t attributes) = 0;
  virtual bool CreateDirectory(const UnicodeString& path, TSecurityAttributes* security) = 0;
  virtual bool RemoveDirectory(const UnicodeString& path) = 0;
  // The file handle, INVALID_HANDLE_VALUE on failure.
  virtual THandle CreateFile(const UnicodeString& path, uint32_t access, uint32_t shareMode,
                             TSecurityAttributes* security, uint32_t disposition, uint32_t flagsAndAttributes,
                             THandle templateFile) = 0;
  // The 64-bit size, -1 on failure.
  virtual int64_t GetFileSize(THandle file) = 0;
  virtual bool CloseFile(THandle handle) = 0;
  virtual bool MoveFile(const UnicodeString& oldPath, const UnicodeString& newPath, uint8_t flags) = 0;
  virtual bool DeleteFile(const UnicodeString& path) = 0;
  // Major version in the high 16 bits, minor in the low 16; -1 when the file
  // has no version data.
  virtual int32_t GetFileVersion(const UnicodeString& path) = 0;
  // The short form of a path in the ANSI code page; on failure shortPath is
  // the given path and the result false.
  virtual bool GetShortPathName(const UnicodeString& path, AnsiString& shortPath) = 0;

  // The new position, -1 on failure.
  virtual int64_t Seek(THandle file, int64_t distance, uint32_t method) = 0;
  virtual bool SetEndOfFile(THandle file) = 0;
  virtual bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& transferred) = 0;
  virtual bool WriteFile(THandle file, const void* buffer, uint32_t count, uint32_t& transferred) = 0;
  // The target of a symbolic link as a full path in the system's form;
  // false when the path is no link.
  virtual bool GetLinkTarget(const UnicodeString& path, UnicodeString& target) = 0;
  // The file or folder a program started in folder opens by name, as a full
  // path in this library's form: every link followed and each "." and ".."
  // taken where the links before it lead, as the system takes them. name is
  // written as a program gets it in its arguments (the system's own form:
  // on Linux only "/" parts folders), relative to folder (the current
  // folder when empty) unless absolute. Empty when nothing of that name
  // exists.
  virtual UnicodeString GetRealPath(const UnicodeString& name, const UnicodeString& folder) = 0;
  // A path as the user of this system writes it, for messages and logs;
  // the path unchanged where the system has no other form of it.
  virtual UnicodeString GetUserPath(const UnicodeString& path) { return path; }
  // The root of this user's temporary folders: Name in the user's own
  // runtime folder where the system gives one, else Name and the user's id
  // in the shared temporary folder given. Made for the user alone, or taken
  // as found when it is a real folder of the user's that nobody else may
  // enter; one that is not (another's, a link, open to others) is never
  // used, and a fresh private folder stands in for it. Empty, with the
  // error code, when no folder could be had. Without users: sharedTemp +
  // name, made when missing. standIn: the fresh folder stood in for the
  // name; it is this process's alone and goes at its end.
  virtual UnicodeString MakeUserTempRoot(const UnicodeString& sharedTemp, const UnicodeString& name, bool& standIn);
};

// The process-wide implementation, installed by the platform layer before
// any unit that touches files starts. Not owned: the platform keeps it alive.
extern TFileAPI* FileAPIClass;
// FileAPIClass, checked.
TFileAPI& FileAPI();
// A path for the user's eyes (GetUserPath); unchanged while no file API is
// installed.
UnicodeString UserPath(const UnicodeString& path);

// Paths of 248 characters or more get the extended-length prefix "\\?\"
// ("\\?\UNC" for \\server\share paths); shorter or prefixed paths are kept.
UnicodeString ApplyLongPathPrefix(const UnicodeString& path);
// The text of a buffer returned by the system, without an extended-length
// prefix (\\?\UNC\srv\x becomes \\srv\x). A negative length gives "".
UnicodeString StripLongPathPrefix(const char16_t* buffer, int32_t length);
