#include "core/sxFileUtils.h"

THandle FileOpen(const UnicodeString& name, uint32_t access, uint8_t shareMode, uint8_t disposition,
                 TSecurityAttributes* security) {
  THandle handle = INVALID_HANDLE_VALUE;
  try {
    handle = FileAPI().CreateFile(name, access, shareMode, security, disposition, FILE_ATTRIBUTE_NORMAL, 0);
  } catch (...) {
    handle = INVALID_HANDLE_VALUE;
  }
  if (handle == 0 || handle == INVALID_HANDLE_VALUE) throw EFileOpenError(name);
  return handle;
}

int64_t FileSeek(THandle handle, int64_t offset, uint8_t origin) {
  int64_t position = FileAPI().Seek(handle, offset, origin);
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
  int64_t position = api.Seek(handle, 0, FILE_CURRENT);
  if (position == -1 || api.Seek(handle, size, FILE_BEGIN) == -1 || !api.SetEndOfFile(handle) ||
      api.Seek(handle, position, FILE_BEGIN) == -1)
    throw EFileAccessError::CreateLastError();
}

void FileSetSizeAndPosition(THandle handle, int64_t size, int64_t position) {
  TFileAPI& api = FileAPI();
  if (api.Seek(handle, size, FILE_BEGIN) == -1 || !api.SetEndOfFile(handle) ||
      api.Seek(handle, position, FILE_BEGIN) == -1)
    throw EFileAccessError::CreateLastError();
}

int32_t FileRead(THandle handle, void* buffer, int32_t offset, int32_t count) {
  uint32_t transferred = 0;
  if (!FileAPI().ReadFile(handle, static_cast<uint8_t*>(buffer) + offset, static_cast<uint32_t>(count), transferred))
    throw EFileReadError::CreateLastError();
  return static_cast<int32_t>(transferred);
}

int32_t FileWrite(THandle handle, const void* buffer, int32_t offset, int32_t count) {
  uint32_t transferred = 0;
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
  if (api.DeleteFile(name) || !FileExists(name)) return;
  uint32_t attributes = api.GetFileAttributes(name);
  if (api.SetFileAttributes(name, FILE_ATTRIBUTE_NORMAL) && api.DeleteFile(name)) return;
  uint32_t code = GetLastError();
  api.SetFileAttributes(name, attributes);
  throw EFileAccessError(IntToStr(static_cast<int32_t>(code)) + u" " + name);
}

bool FileExists(const UnicodeString& path) {
  uint32_t attributes = FileAPI().GetFileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const UnicodeString& path) {
  uint32_t attributes = FileAPI().GetFileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
