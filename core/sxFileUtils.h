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

// Opens or creates a file; EFileOpenError with the file name as message.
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

// True when the path names an existing entry that is not a folder.
bool FileExists(const UnicodeString& path);
// True when the path names an existing folder.
bool DirectoryExists(const UnicodeString& path);
