/*
 * Resolves the program's path conventions. Macros such as %TEMP%, or any environment variable, are
 * found and replaced in path text. Relative paths are combined with a base, the program folder by
 * default, by climbing their leading "..\" steps. Environment values starting with '/' become
 * drive paths. It also picks a temporary folder and reads attributes and file parameters through
 * the file API, following a reparse target when access is denied and closing search handles
 * through TSearchGuard.
 */
#include "core/kvPathServices.h"

#include <ctime>
#include <mutex>

#include "core/ProcessAPI.h"
#include "core/ShellAPI.h"
#include "core/kvCaseFolding.h"
#include "core/winFileAPI.h"

namespace {

UnicodeString Environment(UnicodeStringView name) {
  UnicodeString value;
  if (!ProcessAPI().GetEnvironmentVariable(name, value)) return UnicodeString();
  return SystemPathFromEnvironment(value);
}

UnicodeString SpecialFolderOr(int32_t csidl, UnicodeStringView variable) {
  UnicodeString path = ShellAPI().GetSpecialFolderPath(csidl);
  // The shell's folder wins; the environment variable is used only when the shell reports none.
  return path.empty() ? Environment(variable) : path;
}

// The value of a macro by the table; token has both signs.
UnicodeString MacroValue(const UnicodeString& token) {
  if (SameText(token, u"%TEMP%")) return GetTempFolder(false);
  if (SameText(token, u"%TARGETOS%")) return u"Win64";
  if (SameText(token, u"%APPNAME%")) return ChangeFileExt(ExtractFileName(ExeName), UnicodeString());
  if (SameText(token, u"%APPPATH%")) return ExtractFilePath(ExeName);
  if (SameText(token, u"%EXENAME%")) return ExeName;
  if (SameText(token, u"%APPDATA%")) return SpecialFolderOr(CSIDL_APPDATA, u"APPDATA");
  if (SameText(token, u"%LOCALAPPDATA%")) return SpecialFolderOr(CSIDL_LOCAL_APPDATA, u"LOCALAPPDATA");
  if (SameText(token, u"%PROGRAMDATA%")) return SpecialFolderOr(CSIDL_COMMON_APPDATA, u"APPDATA");
  if (SameText(token, u"%SYSTEMROOT%")) {
    UnicodeString path = SpecialFolderOr(CSIDL_WINDOWS, u"SYSTEMROOT");
    return path.empty() ? UnicodeString(u"C:\\Windows") : path;
  }
  // Any other token is taken as an environment variable name with both signs cut off, e.g.
  // "%HOME%" becomes "HOME".
  return SystemPathFromEnvironment(ExpandEnvVariable(token.substr(1, token.size() - 2)));
}

TSystemTime LocalTimeOf(const TFileTime& time) {
  TSystemTime result;
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // A zero file time is returned as the default TSystemTime.
  if (ticks == 0) return result;
  // File times count 100-nanosecond ticks from 1601; dividing by 10,000,000 gives seconds, and
  // subtracting 11644473600 moves them to the 1970 epoch of time_t.
  std::time_t seconds = static_cast<std::time_t>(ticks / 10000000ull) - 11644473600LL;
  std::tm local{};
  {
    // std::localtime shares one buffer between threads.
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::tm* converted = std::localtime(&seconds);
    if (!converted) return result;
    local = *converted;
  }
  result.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  result.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  result.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  result.wDay = static_cast<uint16_t>(local.tm_mday);
  result.wHour = static_cast<uint16_t>(local.tm_hour);
  result.wMinute = static_cast<uint16_t>(local.tm_min);
  // The clamp keeps a leap second (tm_sec 60) within 0..59.
  result.wSecond = static_cast<uint16_t>(std::min(local.tm_sec, 59));
  // Milliseconds come from the ticks, since time_t carries whole seconds only.
  result.wMilliseconds = static_cast<uint16_t>((ticks / 10000) % 1000);
  return result;
}

bool SkippedName(const UnicodeString& name) { return name.empty() || name == u"." || name == u".."; }

TFileParams ParamsOf(const TWin32FindData& data) {
  TFileParams params;
  params.Name = data.cFileName;
  size_t dot = data.cFileName.rfind(u'.');
  // ExtPos is the 1-based index just after the last dot: "a.txt" gives 3, while "readme" gives 7,
  // one past the end.
  params.ExtPos = static_cast<int32_t>(dot == UnicodeString::npos ? data.cFileName.size() + 1 : dot + 1);
  params.ShortName = data.cAlternateFileName.empty() ? data.cFileName : data.cAlternateFileName;
  params.Attributes = static_cast<uint16_t>(data.dwFileAttributes);
  params.IsDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  params.Size = params.IsDirectory ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  params.CompressedSize = params.Size;  // no compressed files on this platform
  params.CreationTime = LocalTimeOf(data.ftCreationTime);
  params.LastAccessTime = LocalTimeOf(data.ftLastAccessTime);
  params.LastWriteTime = LocalTimeOf(data.ftLastWriteTime);
  return params;
}

// Closes a search handle however the enumeration ends.
class TSearchGuard {
 public:
  explicit TSearchGuard(THandle handle) : Handle(handle) {}
  ~TSearchGuard() {
    if (Handle != INVALID_HANDLE_VALUE) FileAPI().FindClose(Handle);
  }
  TSearchGuard(const TSearchGuard&) = delete;
  TSearchGuard& operator=(const TSearchGuard&) = delete;

 private:
  THandle Handle;
};

}  // namespace

UnicodeString SystemPathFromEnvironment(const UnicodeString& value) {
  // Only values starting with '/' change: "/tmp/x" becomes "C:\tmp\x".
  if (value.empty() || value[0] != u'/') return value;
  UnicodeString path = u"C:" + value;
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

bool FindPathMacro(UnicodeStringView text, int32_t& position, UnicodeString& token, bool foldCase, bool anywhere) {
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = position < 1 ? 1 : position;  // 1-based
  // With anywhere, the scan moves to the first '%' but stops at length - 1, since a '%' in the
  // last place cannot open a token. Otherwise a macro counts only at the very start, so a call
  // with position beyond 1 returns false.
  if (anywhere) {
    while (i <= length - 1 && text[static_cast<size_t>(i - 1)] != u'%') ++i;
  } else if (i != 1 || text.empty() || text[0] != u'%') {
    return false;
  }
  for (int32_t j = i + 1; j <= length; ++j)
    if (text[static_cast<size_t>(j - 1)] == u'%') {
      // position moves past the closing sign: for "%TEMP%\x" searched from 1, the token is
      // "%TEMP%" and position becomes 7.
      position = j + 1;
      UnicodeStringView found = text.substr(static_cast<size_t>(i - 1), static_cast<size_t>(j - i + 1));
      token = foldCase ? FoldCase(found) : UnicodeString(found);
      return true;
    }
  // With no closing sign, position points past the text, so the next search ends at once.
  position = length + 1;
  return false;
}

UnicodeString GetPathMacroValue(const UnicodeString& token, bool trailingBackslash) {
  if (token.empty() || token == u"%") return UnicodeString();
  // A bare name is wrapped in signs first, so "TEMP" and "%TEMP%" give the same value.
  UnicodeString value = token.front() != u'%' && token.back() != u'%' ? MacroValue(u"%" + token + u"%")
                                                                      : MacroValue(token);
  SetTrailingBackslash(value, trailingBackslash);
  return value;
}

bool ExpandPathMacros(UnicodeString& text, bool startOnly) {
  bool replaced = false;
  int32_t position = 1;
  UnicodeString token;
  // With startOnly, only a macro at the very start can be replaced, because every later call
  // starts beyond position 1.
  while (FindPathMacro(text, position, token, false, !startOnly)) {
    UnicodeString value = GetPathMacroValue(token, false);
    if (value.empty()) continue;  // stays as written; the search goes on after it
    // For "%TEMP%\x", position is 7 after the token, so start is 7 - 1 - 6 = 0, the token's
    // 0-based index.
    size_t start = static_cast<size_t>(position - 1) - token.size();
    text.replace(start, token.size(), value);
    position = static_cast<int32_t>(start + value.size()) + 1;  // values are not scanned again
    replaced = true;
  }
  return replaced;
}

void SetTrailingBackslash(UnicodeString& path, bool present) {
  if (path.empty()) return;
  bool has = path.back() == u'\\';
  if (present && !has) path += u'\\';
  if (!present && has) path.pop_back();
}

UnicodeString CombinePath(const UnicodeString& base, const UnicodeString& relative, char16_t separator) {
  // Any other separator is first turned into backslashes in both parts, and the parts are then
  // combined as backslash paths.
  if (separator != u'\\') {
    UnicodeString b = base, r = relative;
    for (char16_t& c : b)
      if (c == separator) c = u'\\';
    for (char16_t& c : r)
      if (c == separator) c = u'\\';
    return CombinePath(b, r, u'\\');
  }
  // A relative part with a root of its own replaces base entirely.
  if (GetPathRootLength(relative) > 0) return relative;
  // 0-based: p is the first character after the leading "..\" steps.
  size_t p = 0;
  int32_t steps = 0;
  while (p + 1 < relative.size() && relative.compare(p, 3, u"..\\") == 0) {
    p += 3;
    ++steps;
  }
  if (p + 1 < relative.size() && relative[p] == u'\\') ++p;  // \dir lies below base too
  size_t e = base.size();
  // Example: base "C:\a\b\" with relative "..\c" gives one step. e drops the trailing backslash,
  // then stops on the one after "a", so kept is "C:\a\" and the result joins it with "c". More
  // steps than folders leave e at 0 and nothing of base.
  if (steps > 0) {
    if (e > 0 && base[e - 1] == u'\\') --e;
    // Climb: e ends on the backslash that closes the remaining folder.
    while (e > 0) {
      if (base[e - 1] == u'\\' && --steps == 0) break;
      --e;
    }
  }
  UnicodeString kept = base.substr(0, e);
  if (p < relative.size()) return JoinPath(kept, relative.substr(p));
  // When relative held only steps, e.g. "..\", the climbed base is returned without its trailing
  // backslash.
  SetTrailingBackslash(kept, false);
  return kept;
}

UnicodeString ResolvePath(const UnicodeString& path, char16_t separator) {
  return CombinePath(ExeFolder, path, separator);
}

UnicodeString ExpandPath(const UnicodeString& path) {
  UnicodeString expanded = path;
  // Macros are expanded before combining, so a macro that yields a rooted path makes that path the
  // result instead of basing it on the program folder.
  ExpandPathMacros(expanded, false);
  return ResolvePath(expanded, u'\\');
}

UnicodeString GetTempFolder(bool trailingBackslash) {
  UnicodeString windows = Environment(u"WINDIR");
  // The system's variables first, then Linux's own temporary folder.
  const UnicodeString candidates[] = {
      Environment(u"TEMP"), Environment(u"TMP"), windows.empty() ? windows : JoinPath(windows, u"TEMP"),
      Environment(u"TMPDIR"), u"C:\\tmp"};
  UnicodeString folder;
  // The first candidate that is set and exists wins; an empty WINDIR leaves its candidate empty,
  // so it is skipped.
  for (const UnicodeString& candidate : candidates)
    if (!candidate.empty() && DirectoryExists(candidate)) {
      folder = candidate;
      break;
    }
  if (folder.empty()) {
    UnicodeString beside = ExeFolder + u"TEMP";
    // Without an existing candidate, a TEMP folder beside the program is created; if even that
    // fails, the program folder itself is used.
    folder = ForceDirectories(beside) || DirectoryExists(beside) ? beside : ExeFolder;
  }
  SetTrailingBackslash(folder, trailingBackslash);
  return folder;
}

bool IsRootPath(const UnicodeString& path) {
  size_t root = static_cast<size_t>(GetPathRootLength(path));
  // True only for a path that is its root alone, optionally followed by one backslash.
  return root > 0 && (path.size() == root || (path.size() == root + 1 && path.back() == u'\\'));
}

bool GetPathAttributes(const UnicodeString& path, uint16_t& attributes) {
  uint32_t found = FileAPI().GetFileAttributes(path);
  if (found != INVALID_FILE_ATTRIBUTES) {
    attributes = static_cast<uint16_t>(found);
    return true;
  }
  TWin32FindData data;
  // When GetFileAttributes fails, a directory search for the path serves as a second source of the
  // attributes.
  THandle search = FileAPI().FindFirstFile(path, data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FileAPI().FindClose(search);
  attributes = static_cast<uint16_t>(data.dwFileAttributes);
  return true;
}

bool GetFileParams(const UnicodeString& path, TFileParams& params) {
  TWin32FindData data;
  THandle search = FileAPI().FindFirstFile(path, data);
  UnicodeString target;
  bool isMountPoint = false;
  // A search denied access is retried on the reparse point's target.
  if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED &&
      GetReparseTarget(path, target, isMountPoint))
    search = FileAPI().FindFirstFile(target, data);
  if (search == INVALID_HANDLE_VALUE) return false;
  TSearchGuard guard(search);
  // "." and ".." entries and empty names are not reported as files.
  if (SkippedName(data.cFileName)) return false;
  params = ParamsOf(data);
  return true;
}

int32_t EnumFolder(const UnicodeString& folder, const UnicodeString& mask, const TEnumFolderCallback& callback) {
  TWin32FindData data;
  THandle search = FileAPI().FindFirstFile(JoinPath(folder, mask), data);
  // A mask matching nothing counts as an empty folder. A missing folder, denied access and other
  // failures raise, but a denied folder first retries the enumeration on its reparse target.
  if (search == INVALID_HANDLE_VALUE) {
    uint32_t code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return 0;
    if (code == ERROR_PATH_NOT_FOUND) throw EFolderNotFound::CreateCode(static_cast<int32_t>(code));
    if (code == ERROR_ACCESS_DENIED) {
      UnicodeString target;
      bool isMountPoint = false;
      if (GetReparseTarget(folder, target, isMountPoint)) return EnumFolder(target, mask, callback);
      throw EFolderAccessDenied::CreateCode(static_cast<int32_t>(code));
    }
    throw EFolderError(folder);
  }
  TSearchGuard guard(search);
  int32_t count = 0;
  bool stop = false;
  do {
    // continue inside a do-while still evaluates the FindNextFile condition, so a skipped name
    // does not end the loop.
    if (SkippedName(data.cFileName)) continue;
    TFileParams params = ParamsOf(data);
    if (!callback) {
      ++count;
    } else {
      // The callback gets the number of entries accepted so far and decides by its result whether
      // this one counts. stop ends the enumeration at once with that count, and the guard closes
      // the handle.
      if (callback(count, params, stop)) ++count;
      if (stop) return count;
    }
  } while (FileAPI().FindNextFile(search, data));
  // FindNextFile has returned false; only "no more files" or success means the enumeration
  // completed.
  uint32_t code = GetLastError();
  if (code == ERROR_SUCCESS || code == ERROR_NO_MORE_FILES) return count;
  if (code == ERROR_PATH_NOT_FOUND) throw EFolderNotFound::CreateCode(static_cast<int32_t>(code));
  if (code == ERROR_ACCESS_DENIED) throw EFolderAccessDenied::CreateCode(static_cast<int32_t>(code));
  throw EFolderError(SysErrorMessage(code), static_cast<int32_t>(code));
}

bool GetReparseTarget(const UnicodeString& path, UnicodeString& target, bool& isMountPoint) {
  isMountPoint = false;
  uint32_t attributes = FileAPI().GetFileAttributes(path);
  // Only paths carrying the reparse-point attribute are resolved; any other path returns false
  // without asking for a target.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return FileAPI().GetLinkTarget(path, target);
}
