// Paths at the edge between the system and Linux. Inside, paths are UTF-16
// with backslashes and drive or UNC roots, compared without regard to case;
// drive C: is the Linux root and names are stored in UTF-8 on a
// case-sensitive disk.
#pragma once

#include <dirent.h>

#include <string>
#include <string_view>

#include "core/sxTypes.h"

// Closes a folder listing: the deleter of its unique_ptr.
struct TDirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Converts a system path ("C:\a\b", "\a", "a\b", "\\?\C:\a") to an absolute
// Linux path, resolving "." and ".." by name as the system does. A
// component missing under its exact name is looked up without regard to
// case; a name found neither way is kept as given (the path of a file to
// create). False with the thread's last error set when the path cannot name
// a Linux file: other drives (3), UNC shares (53), empty paths (3),
// embedded NUL characters (123).
bool ToHostPath(UnicodeStringView path, std::string& hostPath);
// The system form of a Linux path: "/a/b" becomes "C:\a\b".
UnicodeString FromHostPath(std::string_view hostPath);
// A system path as a Linux user writes it, for messages: drive C: is the
// root and separators are slashes ("C:\a\b" is "/a/b", "a\b" is "a/b"),
// the extended-length prefix goes; what names no Linux file (other drives,
// network shares) stays as it is. Names are not looked up.
UnicodeString ToUserPath(UnicodeStringView path);

// Case-insensitive equality of two names.
bool SameNameNoCase(UnicodeStringView a, UnicodeStringView b);
// Wildcard match of a name against a mask ("*" any run, "?" one character),
// without regard to case; "*.*" matches every name.
bool MatchesMask(UnicodeStringView name, UnicodeStringView mask);
