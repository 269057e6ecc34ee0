/*
 * Holds the process-wide file API pointer and its checked accessor. Also holds the base
 * MakeUserTempRoot, which joins a folder and a name and makes the folder when missing, and helpers
 * that add or strip the extended-length path prefix.
 */
#include "core/winFileAPI.h"

#include "core/sxExceptions.h"

TFileAPI* FileAPIClass = nullptr;

TFileAPI& FileAPI() {
  Assert(FileAPIClass != nullptr, u"FileAPIClass not assigned", "winFileAPI", 1);
  return *FileAPIClass;
}

// Works before the platform installs an API, returning the path as given.
UnicodeString UserPath(const UnicodeString& path) { return FileAPIClass ? FileAPIClass->GetUserPath(path) : path; }

// Example: "C:\Temp" and "app" give "C:\Temp\app". A path that exists is returned as is, and a
// failed creation gives "". standIn stays false here.
UnicodeString TFileAPI::MakeUserTempRoot(const UnicodeString& sharedTemp, const UnicodeString& name, bool& standIn) {
  standIn = false;
  UnicodeString root = sharedTemp;
  if (!root.empty() && root.back() != u'\\') root += u'\\';
  root += name;
  if (GetFileAttributes(root) == INVALID_FILE_ATTRIBUTES && !CreateDirectory(root, nullptr)) return UnicodeString();
  return root;
}

namespace {
constexpr UnicodeStringView LongPrefix = u"\\\\?\\";

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
}  // namespace

UnicodeString ApplyLongPathPrefix(const UnicodeString& path) {
  // The length test also ensures path[1] exists for the UNC check.
  if (path.size() < 248) return path;
  if (path.size() > 4 && UnicodeStringView(path).substr(0, 4) == LongPrefix) return path;
  // "\\srv\share..." becomes "\\?\UNC\srv\share..." by dropping one leading backslash.
  if (path[0] == u'\\' && path[1] == u'\\') return u"\\\\?\\UNC" + path.substr(1);
  return UnicodeString(LongPrefix) + path;
}

UnicodeString StripLongPathPrefix(const char16_t* buffer, int32_t length) {
  if (length <= 0) return UnicodeString();
  UnicodeStringView text(buffer, static_cast<size_t>(length));
  if (text.size() > 4 && text.substr(0, 4) == LongPrefix) {
    // For "\\?\UNC\srv\x", text from index 7 is "\srv\x", and one more backslash restores
    // "\\srv\x"; "UNC" matches in either letter case.
    if (text.size() > 8 && UpperAscii(text[4]) == u'U' && UpperAscii(text[5]) == u'N' && UpperAscii(text[6]) == u'C' &&
        text[7] == u'\\')
      return u"\\" + UnicodeString(text.substr(7));
    return UnicodeString(text.substr(4));
  }
  return UnicodeString(text);
}
