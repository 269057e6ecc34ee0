/*
 * Wraps the file calls reached through FileAPI so that each failure raises an EFileError
 * descendant built from the system's last error, and adds string helpers for backslash paths,
 * folder creation and deletion, relative paths and environment-variable expansion. Most path
 * helpers work on the text alone; the existence checks, ForceDirectories, ForceDeleteFile and
 * DeleteDirectory ask the file system. InitFileUtils fills ExeName and ExeFolder from the running
 * module's file name, and DoneFileUtils empties them again.
 */
#include "core/sxFileUtils.h"

#include <algorithm>

#include "core/ProcessAPI.h"
#include "core/kvCaseFolding.h"
#include "core/sxStringUtils.h"

THandle FileOpen(const UnicodeString& name, uint32_t access, uint8_t shareMode, uint8_t disposition,
                 TSecurityAttributes* security) {
  THandle handle = INVALID_HANDLE_VALUE;
  try {
    handle = FileAPI().CreateFile(name, access, shareMode, security, disposition, FILE_ATTRIBUTE_NORMAL, 0);
  } catch (...) {
    // Any exception from CreateFile becomes an invalid handle, so every failure leaves through the
    // one EFileOpenError below.
    handle = INVALID_HANDLE_VALUE;
  }
  // The name reaches the user's eyes in messages: in the form they know.
  if (handle == 0 || handle == INVALID_HANDLE_VALUE) throw EFileOpenError(UserPath(name));
  return handle;
}

int64_t FileSeek(THandle handle, int64_t offset, uint8_t origin) {
  int64_t position = FileAPI().Seek(handle, offset, origin);
  // Seek reports failure as -1; any other value is the new absolute position.
  if (position == -1) throw EFileSeekError::CreateLastError();
  return position;
}

int64_t FileGetSize(THandle handle) {
  int64_t size = FileAPI().GetFileSize(handle);
  if (size == -1) throw EFileError::CreateLastError();
  return size;
}

void FileSetSize(THandle handle, int64_t size) {
  TFileAPI& api = FileAPI();
  // The current position is saved first and restored last, so a position of 100 with a new size of
  // 50 stays at 100, past the new end.
  int64_t position = api.Seek(handle, 0, FILE_CURRENT);
  if (position == -1 || api.Seek(handle, size, FILE_BEGIN) == -1 || !api.SetEndOfFile(handle) ||
      api.Seek(handle, position, FILE_BEGIN) == -1)
    throw EFileAccessError::CreateLastError();
}

// Unlike FileSetSize, the old position is not kept; the handle ends at the given position.
void FileSetSizeAndPosition(THandle handle, int64_t size, int64_t position) {
  TFileAPI& api = FileAPI();
  if (api.Seek(handle, size, FILE_BEGIN) == -1 || !api.SetEndOfFile(handle) ||
      api.Seek(handle, position, FILE_BEGIN) == -1)
    throw EFileAccessError::CreateLastError();
}

int32_t FileRead(THandle handle, void* buffer, int32_t offset, int32_t count) {
  uint32_t transferred = 0;
  if (count < 0) count = 0;  // never a huge unsigned count
  // The bytes go to buffer + offset; the caller must make sure offset + count fits the buffer.
  if (!FileAPI().ReadFile(handle, static_cast<uint8_t*>(buffer) + offset, static_cast<uint32_t>(count), transferred))
    throw EFileReadError::CreateLastError();
  return static_cast<int32_t>(transferred);
}

int32_t FileWrite(THandle handle, const void* buffer, int32_t offset, int32_t count) {
  uint32_t transferred = 0;
  // Clamped for the same reason as in FileRead: a negative count must not turn into a huge
  // unsigned one.
  if (count < 0) count = 0;
  if (!FileAPI().WriteFile(handle, static_cast<const uint8_t*>(buffer) + offset, static_cast<uint32_t>(count),
                           transferred))
    throw EFileWriteError::CreateLastError();
  return static_cast<int32_t>(transferred);
}

void FileClose(THandle handle) {
  if (!FileAPI().CloseFile(handle)) throw EFileAccessError::CreateLastError();
}

void ForceDeleteFile(const UnicodeString& name) {
  TFileAPI& api = FileAPI();
  // A failed delete of a file that no longer exists counts as success.
  if (api.DeleteFile(name) || !FileExists(name)) return;
  // Saved so that the original attributes can be put back when the second attempt also fails.
  uint32_t attributes = api.GetFileAttributes(name);
  if (api.SetFileAttributes(name, FILE_ATTRIBUTE_NORMAL) && api.DeleteFile(name)) return;
  // Read before SetFileAttributes below, which would overwrite the last error with its own result.
  uint32_t code = GetLastError();
  api.SetFileAttributes(name, attributes);
  throw EFileAccessError(IntToStr(static_cast<int32_t>(code)) + u" " + name);
}

bool FileExists(const UnicodeString& path) {
  uint32_t attributes = FileAPI().GetFileAttributes(path);
  // Failure and folders both give false, so a missing path is indistinguishable from a folder
  // here.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const UnicodeString& path) {
  uint32_t attributes = FileAPI().GetFileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// ------------------------------------------------------------ path strings

UnicodeString ExeName;
UnicodeString ExeFolder;

void InitFileUtils() {
  ExeName = FileAPI().GetModuleFileName(0);
  // The folder keeps its trailing backslash, so ExeFolder + name is a full path.
  ExeFolder = ExtractFilePath(ExeName, true);
}

void DoneFileUtils() {
  ExeName.clear();
  ExeFolder.clear();
}

namespace {
bool EndsWithBackslash(UnicodeStringView path) { return !path.empty() && path.back() == u'\\'; }
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
}  // namespace

UnicodeString IncludeTrailingBackslash(const UnicodeString& path) {
  return EndsWithBackslash(path) ? path : path + u"\\";
}

UnicodeString ExcludeTrailingBackslash(const UnicodeString& path) {
  return EndsWithBackslash(path) ? path.substr(0, path.size() - 1) : path;
}

UnicodeString GetCurrentDir(bool withBackslash) {
  UnicodeString path = FileAPI().GetCurrentDirectory();
  if (withBackslash && !EndsWithBackslash(path)) path += u'\\';
  if (!withBackslash && EndsWithBackslash(path)) path.pop_back();
  return path;
}

bool SetCurrentDir(const UnicodeString& path) { return FileAPI().SetCurrentDirectory(path); }

int32_t GetPathRootLength(UnicodeStringView path) {
  // A colon in second place means a drive only after an ASCII letter: "C:\x" gives 2, "1:\x" gives
  // 0.
  if (path.size() >= 2 && path[1] == u':') return IsAsciiLetter(path[0]) ? 2 : 0;
  // UNC form: for "\\srv\share\x" the server ends at 5 and the share at 11, so the root is
  // "\\srv\share", length 11.
  if (path.size() > 4 && path[0] == u'\\' && path[1] == u'\\') {
    size_t serverEnd = path.find(u'\\', 2);
    // An empty server ("\\\x") or no backslash after the server is not a UNC root.
    if (serverEnd == 2 || serverEnd == UnicodeStringView::npos) return 0;
    size_t shareEnd = path.find(u'\\', serverEnd + 1);
    // An empty share name ("\\srv\\x" or "\\srv\") is not a root either.
    if (shareEnd == serverEnd + 1 || serverEnd + 1 == path.size()) return 0;
    return static_cast<int32_t>(shareEnd == UnicodeStringView::npos ? path.size() : shareEnd);
  }
  return 0;
}

UnicodeString ExtractPathRoot(const UnicodeString& path) {
  return path.substr(0, static_cast<size_t>(GetPathRootLength(path)));
}

UnicodeString ExtractFilePath(const UnicodeString& path, bool keepBackslash) {
  if (path.size() < 2) return UnicodeString();
  // Searching from size - 2 skips one trailing backslash: "C:\a\" finds the backslash at 2 and
  // gives "C:\" (or "C:").
  size_t slash = path.rfind(u'\\', path.size() - 2);  // never the last character
  if (slash == UnicodeString::npos) return UnicodeString();
  return path.substr(0, keepBackslash ? slash + 1 : slash);
}

UnicodeString ExtractFileName(const UnicodeString& path) {
  size_t end = EndsWithBackslash(path) ? path.size() - 1 : path.size();
  // For "C:\a\" end is 4 and the last backslash before it is at 2, so the name is "a"; an empty
  // path gives empty.
  size_t slash = end == 0 ? UnicodeString::npos : path.rfind(u'\\', end - 1);
  size_t start = slash == UnicodeString::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

namespace {
// The position of the extension's dot in the last component, or npos.
size_t ExtensionDot(const UnicodeString& path) {
  size_t dot = path.rfind(u'.');
  size_t slash = path.rfind(u'\\');
  // A dot before the last backslash belongs to a folder: "C:\a.b\c" has no extension.
  if (dot == UnicodeString::npos || (slash != UnicodeString::npos && dot < slash)) return UnicodeString::npos;
  return dot;
}
}  // namespace

UnicodeString ExtractFileExt(const UnicodeString& path) {
  size_t dot = ExtensionDot(path);
  // A final dot ("name.") gives an empty extension.
  if (dot == UnicodeString::npos || dot + 1 == path.size()) return UnicodeString();
  return path.substr(dot);
}

UnicodeString ChangeFileExt(const UnicodeString& path, const UnicodeString& newExt) {
  // The min turns npos into the whole path, so a path without an extension is kept whole:
  // "a\b.txt" with "bak" gives "a\b.bak".
  UnicodeString result = path.substr(0, std::min(ExtensionDot(path), path.size()));
  if (!newExt.empty() && newExt[0] != u'.') result += u'.';
  return result + newExt;
}

bool ForceDirectories(const UnicodeString& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  UnicodeString folder = ExcludeTrailingBackslash(path);
  UnicodeString parent = ExtractFilePath(folder, false);
  // An empty parent means no backslash is left to climb past, so the folder cannot be created.
  if (parent.empty()) return false;
  if (!DirectoryExists(parent)) ForceDirectories(parent);
  // The result is that of creating this last folder only.
  return FileAPI().CreateDirectory(folder, nullptr);
}

namespace {
// Empties and removes one folder; attributes are the folder's own and decide whether its read-only
// flag must be cleared first.
bool DeleteTree(const UnicodeString& folder, uint32_t attributes) {
  TFileAPI& api = FileAPI();
  TWin32FindData data;
  // "*.*" lists every entry, files and folders alike.
  THandle search = api.FindFirstFile(folder + u"\\*.*", data);
  if (search != INVALID_HANDLE_VALUE) {
    bool ok = true;
    do {
      // In a do-while, continue jumps to the condition, so the search still advances past "." and
      // "..".
      if (data.cFileName == u"." || data.cFileName == u"..") continue;
      UnicodeString name = folder + u"\\" + data.cFileName;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A link to a folder goes, what it points to stays.
        ok = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? api.RemoveDirectory(name)
                                                                   : DeleteTree(name, data.dwFileAttributes);
      } else {
        // A read-only file cannot be deleted, so its flag is cleared first.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ok = api.SetFileAttributes(name, FILE_ATTRIBUTE_NORMAL);
        ok = ok && api.DeleteFile(name);
      }
    } while (ok && api.FindNextFile(search, data));
    api.FindClose(search);
    if (!ok) return false;
  }
  // A read-only folder is made writable before it is removed.
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !api.SetFileAttributes(folder, FILE_ATTRIBUTE_DIRECTORY)) return false;
  return folder.empty() || api.RemoveDirectory(folder);
}
}  // namespace

namespace {
// True when the folder is a whole drive or share ("C:\", "\", "C:\x\..",
// or a relative path that climbs to one): deleting it would take everything.
bool NamesARoot(const UnicodeString& folder) {
  UnicodeString full = folder;
  for (char16_t& c : full)
    if (c == u'/') c = u'\\';
  // The "\\?\" prefix is dropped, and "\\?\UNC\srv\share" becomes "\\srv\share", so the root is
  // found in the plain form.
  if (full.compare(0, 4, u"\\\\?\\") == 0) {
    full.erase(0, 4);
    if (full.compare(0, 4, u"UNC\\") == 0 || full.compare(0, 4, u"unc\\") == 0) full = u"\\\\" + full.substr(4);
  }
  int32_t root = GetPathRootLength(full);
  // A relative path is completed from the current folder; one starting with a backslash takes only
  // that folder's root.
  if (root == 0) {
    UnicodeString current = GetCurrentDir(false);
    full = !full.empty() && full[0] == u'\\' ? ExtractPathRoot(current) + full : current + u"\\" + full;
    root = GetPathRootLength(full);
  }
  // Counts the components below the root; ".." lowers the depth but never below 0. "C:\x\.." gives
  // parts "", "x", "..": depth 1, then 0, so it names the root.
  int32_t depth = 0;
  size_t start = static_cast<size_t>(root);
  while (start <= full.size()) {
    size_t end = std::min(full.find(u'\\', start), full.size());
    UnicodeStringView part = UnicodeStringView(full).substr(start, end - start);
    if (part == u"..")
      depth = std::max(depth - 1, 0);
    else if (!part.empty() && part != u".")
      ++depth;
    start = end + 1;
  }
  return depth == 0;
}
}  // namespace

bool DeleteDirectory(const UnicodeString& folder) {
  if (folder.empty()) return false;
  UnicodeString path = ExcludeTrailingBackslash(folder);
  // Trimming can leave an empty path ("\" becomes ""), which is refused like a root.
  if (path.empty() || NamesARoot(path)) return false;
  uint32_t attributes = FileAPI().GetFileAttributes(path);
  // A folder that is a link goes as a link: what it points to stays.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return FileAPI().RemoveDirectory(path);
  return DeleteTree(path, attributes);
}

UnicodeString ExtractRelativePath(const UnicodeString& baseDir, const UnicodeString& target) {
  // Both sides are compared lower-cased, but the returned tail is cut from target, so it keeps its
  // own case.
  UnicodeString base = IncludeTrailingBackslash(LowerCase(baseDir));
  UnicodeString lowTarget = LowerCase(target);
  int32_t root = GetPathRootLength(base);
  // Without a root on base, or with different roots, no relative form exists and target comes back
  // unchanged.
  if (root == 0 || ExtractPathRoot(base) != ExtractPathRoot(lowTarget)) return target;
  // 0-based: i walks both texts after the root; last is the last common backslash.
  size_t i = static_cast<size_t>(root), last = i;
  while (i < base.size() && i < lowTarget.size() && base[i] == lowTarget[i]) {
    if (base[i] == u'\\') last = i;
    ++i;
  }
  // When target ends exactly at a backslash of base ("c:\a\b" against "c:\a\b\"), that backslash
  // is also common and the result is empty.
  if (i == lowTarget.size() && i < base.size() && base[i] == u'\\') last = i;
  UnicodeString result;
  // Each backslash of base after the common part adds one "..\": base "c:\a\b\" and target
  // "c:\a\c\f.txt" share up to 4 and give "..\c\f.txt".
  for (size_t k = last + 1; k < base.size(); ++k)
    if (base[k] == u'\\') result += u"..\\";
  return result + target.substr(std::min(last + 1, target.size()));
}

UnicodeString JoinPath(const UnicodeString& folder, const UnicodeString& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  bool folderSlash = folder.back() == u'\\', nameSlash = name[0] == u'\\';
  // Both sides have the separator, so one is dropped: "C:\a\" and "\b" give "C:\a\b".
  if (folderSlash && nameSlash) return folder.substr(0, folder.size() - 1) + name;
  if (folderSlash || nameSlash) return folder + name;
  return folder + u"\\" + name;
}

bool SamePath(UnicodeStringView a, UnicodeStringView b) { return SameText(a, b); }

UnicodeString ExpandEnvStrings(const UnicodeString& text) {
  UnicodeString result;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find(u'%', i);
    if (open == UnicodeString::npos) break;
    result.append(text, i, open - i);
    size_t close = text.find(u'%', open + 1);
    UnicodeString value;
    // close > open + 1 rules out "%%": an empty name is never looked up, so "%%" stays "%%".
    if (close != UnicodeString::npos && close > open + 1 &&
        ProcessAPI().GetEnvironmentVariable(UnicodeStringView(text).substr(open + 1, close - open - 1), value)) {
      result += value;
      i = close + 1;
    } else {
      // Not a defined variable: the sign stays and may open the next one.
      result += u'%';
      i = open + 1;
    }
  }
  // The text after the last handled percent sign, or all of it when there was none, is copied
  // unchanged.
  result.append(text, std::min(i, text.size()));
  return result;
}

UnicodeString ExpandEnvVariable(const UnicodeString& name) {
  if (name.empty() || name == u"%") return UnicodeString();
  bool opens = name.front() == u'%', closes = name.back() == u'%';
  // A name with only one wrapping percent sign ("%X" or "X%") is refused.
  if (opens != closes) return UnicodeString();
  UnicodeString token = opens ? name : u"%" + name + u"%";
  UnicodeString value = ExpandEnvStrings(token);
  // An undefined variable comes back from ExpandEnvStrings as the token itself, and that is turned
  // into an empty result.
  return SameText(value, token) ? UnicodeString() : value;
}
