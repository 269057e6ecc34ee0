/*
 * Converts paths between the system's backslash form and Linux paths, and compares names without
 * regard to case. ToHostPath works in steps. It strips the extended-length prefix and refuses
 * network and non-C roots. It then resolves "." and ".." by name against the working folder or the
 * root. Finally it checks the result on disk; if that fails, it rebuilds the path one component at
 * a time, using FindNoCase's case-insensitive folder search. ToUserPath and FromHostPath only
 * rewrite text and never touch the disk. SameNameNoCase and MatchesMask share the same case
 * folding.
 */
#include "platform/host/HostPath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"

namespace {

// Both slash kinds count as separators in system paths.
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t FoldChar(char16_t c) { return static_cast<char16_t>(FoldCodePoint(c)); }

// The entry of folder whose name equals name without regard to case.
bool FindNoCase(const std::string& folder, const std::string& name, std::string& found) {
  // An empty folder means the root, because the walk in ToHostPath starts from an empty prefix.
  // The unique_ptr closes the listing on every return.
  std::unique_ptr<DIR, TDirCloser> dir(opendir(folder.empty() ? "/" : folder.c_str()));
  if (!dir) return false;
  UnicodeString wanted = StdUtf8ToUnicode(name);
  while (dirent* entry = readdir(dir.get())) {
    // When several entries differ only in case, the first one in listing order wins.
    if (SameNameNoCase(StdUtf8ToUnicode(entry->d_name), wanted)) {
      found = entry->d_name;
      return true;
    }
  }
  return false;
}

void SplitInto(std::string_view text, char separator, std::vector<std::string>& parts) {
  size_t start = 0;
  // Using "<=" lets the text after the last separator be seen. Empty parts are skipped, so
  // "/home//u/" yields "home" and "u".
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

bool SameNameNoCase(UnicodeStringView a, UnicodeStringView b) { return SameText(a, b); }

bool MatchesMask(UnicodeStringView name, UnicodeStringView mask) {
  // Turning "*.*" into "*" lets names without a dot match too.
  if (mask == u"*.*") mask = u"*";
  // Greedy match with one backtrack point: the last "*" seen.
  size_t n = 0, m = 0, starMask = UnicodeStringView::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == u'?' || FoldChar(mask[m]) == FoldChar(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != UnicodeStringView::npos) {
      // On a mismatch, the last star absorbs one more name character and matching restarts after
      // it. For "abc.txt" against "*.TXT", the star grows until n reaches 3 and ".TXT" then
      // matches.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

bool ToHostPath(UnicodeStringView path, std::string& hostPath) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (path.find(u'\0') != UnicodeStringView::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // For example, "\\?\C:\a" continues as "C:\a".
  if (path.size() >= 4 && path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    SetLastError(ERROR_BAD_NETPATH);  // no network shares on this platform
    return false;
  }
  if (path.size() >= 4 && (path.substr(0, 4) == u"UNC\\" || path.substr(0, 4) == u"unc\\")) {
    SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  bool absolute = false;
  if (path.size() >= 2 && path[1] == u':') {
    char16_t drive = path[0];
    if (drive != u'C' && drive != u'c') {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    path.remove_prefix(2);
  }
  // "C:a" has no separator after the drive, so it stays relative to the working folder.
  if (!path.empty() && IsSeparator(path[0])) absolute = true;

  std::vector<std::string> parts;
  if (!absolute) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    // The working folder's parts come first so that ".." can climb out of it.
    SplitInto(cwd, '/', parts);
  }
  // Components by name: "." stays, ".." climbs (never above the root).
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    UnicodeStringView part = path.substr(start, end - start);
    if (part == u"..") {
      // A ".." at the root is dropped. For example, "C:\Users\..\tmp\Foo" leaves the parts tmp and
      // Foo.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(UnicodeToStdUtf8(part));
    }
    start = end + 1;
  }

  std::string exact;
  for (const std::string& part : parts) exact += "/" + part;
  if (exact.empty()) exact = "/";
  struct stat info;
  // Any failure other than a missing name, such as denied access, returns the exact path
  // unchanged.
  if (lstat(exact.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
    hostPath = std::move(exact);
    return true;
  }
  // Walk from the root, finding each missing name without regard to case.
  std::string walked;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string candidate = walked + "/" + parts[i];
    if (lstat(candidate.c_str(), &info) == 0) {
      walked = std::move(candidate);
      continue;
    }
    std::string found;
    // Only a missing name triggers the search. Once a name is found neither way, it and all later
    // parts are appended as given, such as a file about to be created.
    if (errno == ENOENT && FindNoCase(walked, parts[i], found)) {
      walked += "/" + found;
      continue;
    }
    for (size_t j = i; j < parts.size(); ++j) walked += "/" + parts[j];
    break;
  }
  hostPath = std::move(walked);
  return true;
}

UnicodeString ToUserPath(UnicodeStringView path) {
  UnicodeStringView rest = path;
  if (rest.size() >= 4 && rest.substr(0, 4) == u"\\\\?\\") rest.remove_prefix(4);
  bool network = rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1]);
  bool otherDrive = rest.size() >= 2 && rest[1] == u':' && rest[0] != u'C' && rest[0] != u'c';
  if (network || otherDrive || (rest.size() >= 4 && (rest.substr(0, 4) == u"UNC\\" || rest.substr(0, 4) == u"unc\\")))
    return UnicodeString(path);
  bool drive = rest.size() >= 2 && rest[1] == u':';
  if (drive) rest.remove_prefix(2);
  UnicodeString user(rest);
  for (char16_t& c : user)
    if (c == u'\\') c = u'/';
  // "C:" alone becomes "/".
  if (drive && user.empty()) user = u"/";
  return user;
}

UnicodeString FromHostPath(std::string_view hostPath) {
  UnicodeString path = StdUtf8ToUnicode(hostPath);
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  // Only rooted paths get "C:"; for example, "/a/b" becomes "C:\a\b", while "a/b" stays "a\b".
  if (!path.empty() && path[0] == u'\\') path.insert(0, u"C:");
  return path;
}
