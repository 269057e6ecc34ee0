#include "platform/host/HostColorSystem.h"

#include <sys/stat.h>

#include "core/HostServices.h"
#include "core/kvPathServices.h"

namespace {
constexpr const char* SharedIccFolder = "/usr/share/color/icc";

UnicodeString NoDisplayProfile() { return UnicodeString(); }
UnicodeString NoColorSpaceProfile(uint32_t) { return UnicodeString(); }
}  // namespace

UnicodeString HostColorDirectory() {
  struct stat info {};
  if (stat(SharedIccFolder, &info) != 0 || !S_ISDIR(info.st_mode)) return UnicodeString();
  return SystemPathFromEnvironment(AsciiToUnicode(SharedIccFolder));
}

void InitHostColorSystem() {
  THostServices& services = HostServices();
  services.GetDisplayColorProfile = &NoDisplayProfile;
  services.GetStandardColorSpaceProfile = &NoColorSpaceProfile;
  services.GetColorDirectory = &HostColorDirectory;
}
