// Windows error codes from errno, for the platform layer's calls.
#pragma once

#include <cstdint>
#include <string>

// The Windows code for an errno value (ENOENT gives "file not found").
uint32_t WinErrorFromErrno(int error);
// Sets the thread's last error from errno. For ENOENT, the code tells a
// missing file (2) from a missing folder on the way (3), as the system does.
void SetLastErrorFromErrno(int error, const std::string& hostPath = std::string());
