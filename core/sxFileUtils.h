// Checked file-handle operations (failures raise EFileError descendants
// with the system's code) and the path and file helpers.
#pragma once

#include <cstdint>

#include "core/sxExceptions.h"
#include "core/sxTypes.h"
#include "core/winFileAPI.h"

OSTREL_FILE_EXCEPTION(EFileOpenError);
OSTREL_FILE_EXCEPTION(EFileSeekError);
OSTREL_FILE_EXCEPTION(EFileReadError);
OSTREL_FILE_EXCEPTION(EFileWriteError);
OSTREL_FILE_EXCEPTION(EFileAccessError);

// Opens or creates a file; EFileOpenError with the file name as message (as
// the user writes it: UserPath).
THandle FileOpen(const UnicodeString& name, uint32_t access, uint8_t shareMode, uint8_t disposition,
                 TSecurityAttributes* security = nullptr);
// The new position; EFileSeekError on failure.
int64_t FileSeek(THandle handle, int64_t offset, uint8_t origin);
// EFileError on failure.
int64_t FileGetSize(THandle handle);
// Sets the end of the file at size and keeps the position (which may then
// lie past the end); EFileAccessError on failure.
void FileSetSize(THandle handle, int64_t size);
void FileSetSizeAndPosition(THandle handle, int64_t size, int64_t position);
// One read or write of count bytes at buffer + offset; the bytes moved
// (fewer at the end of the file). EFileReadError / EFileWriteError.
int32_t FileRead(THandle handle, void* buffer, int32_t offset, int32_t count);
int32_t FileWrite(THandle handle, const void* buffer, int32_t offset, int32_t count);
// EFileAccessError on failure.
void FileClose(THandle handle);
// Deletes a file, read-only or not; a missing file is no error.
// EFileAccessError "<code> <name>" when it cannot be deleted.
void ForceDeleteFile(const UnicodeString& name);

// The program's executable and its folder (with a trailing backslash), set
// when the unit starts.
extern UnicodeString ExeName;
extern UnicodeString ExeFolder;

// Path strings. Paths use the backslash; positions are 1-based.
// Path with one final backslash (a single "\" for an empty path).
UnicodeString IncludeTrailingBackslash(const UnicodeString& path);
// Path without its one final backslash.
UnicodeString ExcludeTrailingBackslash(const UnicodeString& path);
// The current folder, ending with a backslash exactly when asked.
UnicodeString GetCurrentDir(bool withBackslash);
bool SetCurrentDir(const UnicodeString& path);
// 2 for a drive ("C:"), the length of \\server\share for a UNC path, else 0.
int32_t GetPathRootLength(UnicodeStringView path);
UnicodeString ExtractPathRoot(const UnicodeString& path);
// The folder part, up to the last backslash before the final character.
UnicodeString ExtractFilePath(const UnicodeString& path, bool keepBackslash = true);
// The last component; one final backslash is ignored (C:\a\ gives a).
UnicodeString ExtractFileName(const UnicodeString& path);
// ".ext" of the last component; empty without a dot or with a final dot.
UnicodeString ExtractFileExt(const UnicodeString& path);
// Replaces the extension (an empty one removes it); a dot is added when
// newExt lacks one.
UnicodeString ChangeFileExt(const UnicodeString& path, const UnicodeString& newExt);
// Creates a folder and the missing folders above it; true when it exists.
bool ForceDirectories(const UnicodeString& path);
// Deletes a folder with everything in it; false at the first entry that
// cannot be deleted. Roots are never deleted; links are removed, not
// followed.
bool DeleteDirectory(const UnicodeString& folder);
// Target relative to the folder baseDir ("..\c\f.txt"), or Target itself
// when their roots differ.
UnicodeString ExtractRelativePath(const UnicodeString& baseDir, const UnicodeString& target);
// Folder and name with exactly one backslash between.
UnicodeString JoinPath(const UnicodeString& folder, const UnicodeString& name);
// Same path without regard to case.
bool SamePath(UnicodeStringView a, UnicodeStringView b);
// Replaces every %NAME% of a defined environment variable by its value.
UnicodeString ExpandEnvStrings(const UnicodeString& text);
// The value of one variable, named with or without the percent signs;
// empty when undefined.
UnicodeString ExpandEnvVariable(const UnicodeString& name);
inline const UnicodeString& PassPath(const UnicodeString& path) { return path; }

// True when the path names an existing entry that is not a folder.
bool FileExists(const UnicodeString& path);
// True when the path names an existing folder.
bool DirectoryExists(const UnicodeString& path);

// Unit start and end: the program's name and folder.
void InitFileUtils();
void DoneFileUtils();
