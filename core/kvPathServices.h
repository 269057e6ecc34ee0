// Path services every file name from a show, an option or the command line
// passes through: path macros (%NAME%), paths resolved against the program
// folder, the system temporary folder, entries and folder enumeration.
#pragma once

#include <cstdint>
#include <functional>

#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "core/sxTypes.h"

// Folder errors carry the system's code and text.
class EFolderError : public EFileError {
 public:
  using EFileError::EFileError;
  const char* ClassName() const noexcept override { return "EFolderError"; }
};

#define OSTREL_FOLDER_EXCEPTION(Name)                                                          \
  class Name : public EFolderError {                                                           \
   public:                                                                                     \
    using EFolderError::EFolderError;                                                          \
    const char* ClassName() const noexcept override { return #Name; }                          \
    static Name CreateCode(int32_t code) { return Name(SysErrorMessage(code), code); }          \
  }
OSTREL_FOLDER_EXCEPTION(EFolderAccessDenied);
OSTREL_FOLDER_EXCEPTION(EFolderNotFound);
#undef OSTREL_FOLDER_EXCEPTION

// One folder entry.
struct TFileParams {
  UnicodeString Name;
  int32_t ExtPos = 0;  // 1-based position of the last ".", length + 1 without one
  UnicodeString ShortName;
  uint16_t Attributes = 0;
  bool IsDirectory = false;
  uint64_t Size = 0;  // 0 for folders
  uint64_t CompressedSize = 0;
  TSystemTime CreationTime;
  TSystemTime LastAccessTime;
  TSystemTime LastWriteTime;
};

// The next complete macro at or after position (1-based; below 1 counts as
// 1). Anywhere: from the next "%" on; otherwise only a macro at the very
// start. True with token = the macro with both signs (case-folded when
// asked) and position just after it; false with position past the end
// when the search ran to the end.
bool FindPathMacro(UnicodeStringView text, int32_t& position, UnicodeString& token, bool foldCase, bool anywhere);
// The value of one macro ("%TEMP%", "%APPPATH%", ... or an environment
// variable); empty when it has none.
UnicodeString GetPathMacroValue(const UnicodeString& token, bool trailingBackslash);
// Replaces macros in place (only one at the very start with startOnly);
// macros without a value stay. True when something was replaced.
bool ExpandPathMacros(UnicodeString& text, bool startOnly);
// Adds the final backslash when present and missing, removes one otherwise;
// an empty path stays empty.
void SetTrailingBackslash(UnicodeString& path, bool present);
// Relative made absolute against base: leading "..\" steps climb, a path
// with a root is kept. Other separators are read as backslashes.
UnicodeString CombinePath(const UnicodeString& base, const UnicodeString& relative, char16_t separator);
// CombinePath against the program folder.
UnicodeString ResolvePath(const UnicodeString& path, char16_t separator);
// Macros anywhere, then resolved against the program folder.
UnicodeString ExpandPath(const UnicodeString& path);
// The first existing folder of %TEMP%, %TMP%, %WINDIR%\TEMP, $TMPDIR and
// /tmp; else TEMP beside the program (made when needed); else the program
// folder.
UnicodeString GetTempFolder(bool trailingBackslash);
// Nothing but a root: C:, C:\, \\server\share, \\server\share\.
bool IsRootPath(const UnicodeString& path);
bool GetPathAttributes(const UnicodeString& path, uint16_t& attributes);
bool GetFileParams(const UnicodeString& path, TFileParams& params);

// Called for each entry; counts the entry when it answers true; setting
// stop ends the enumeration.
using TEnumFolderCallback = std::function<bool(int32_t index, const TFileParams& params, bool& stop)>;
// The entries of folder matching mask ("." and ".." never); the count of
// entries (those the callback accepted). No match gives 0; a missing
// folder raises EFolderNotFound, a denied one EFolderAccessDenied (after
// trying a link's target), other failures EFolderError.
int32_t EnumFolder(const UnicodeString& folder, const UnicodeString& mask, const TEnumFolderCallback& callback);
// The target of a symbolic link (a reparse point).
bool GetReparseTarget(const UnicodeString& path, UnicodeString& target, bool& isMountPoint);

// A Linux path taken from the environment ("/tmp") in the system's form
// ("C:\tmp"); other text is returned unchanged.
UnicodeString SystemPathFromEnvironment(const UnicodeString& value);
