/*
 * Translates errno values into Windows error codes and stores them as the thread's last error. For
 * ENOENT with a path, it checks whether the parent folder exists, so a missing folder on the way
 * reports as path-not-found.
 */
#include "platform/host/HostErrors.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/sxExceptions.h"

uint32_t WinErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_IO_DEVICE;
    // Any errno not listed, such as EPIPE, falls back to a general failure.
    default: return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int error, const std::string& hostPath) {
  if (error == ENOENT && !hostPath.empty()) {
    // Missing file or missing folder on the way: look at the parent.
    std::string parent = hostPath;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    size_t slash = parent.rfind('/');
    // Example: "/a/b/" is trimmed to "/a/b" and its parent is "/a". A bare "x" has parent ".", and
    // "/x" has parent "/".
    parent = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : parent.substr(0, slash);
    struct stat info;
    // A parent that is missing or is not a folder means the file's own folder is absent.
    if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return;
    }
  }
  SetLastError(WinErrorFromErrno(error));
}
