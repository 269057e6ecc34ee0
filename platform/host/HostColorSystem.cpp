/*
 * Gives the shared ICC profile folder in the system's path form, or empty when it is missing.
 */
#include "platform/host/HostColorSystem.h"

#include <sys/stat.h>

#include "core/kvPathServices.h"

namespace {
constexpr const char* SharedIccFolder = "/usr/share/color/icc";
}  // namespace

UnicodeString HostColorDirectory() {
  struct stat info {};
  // A plain file at that path counts as missing.
  if (stat(SharedIccFolder, &info) != 0 || !S_ISDIR(info.st_mode)) return UnicodeString();
  return SystemPathFromEnvironment(AsciiToUnicode(SharedIccFolder));
}
