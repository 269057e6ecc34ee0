/*
 * Finds colour-profile files through the system info API, resolving either the display's profile
 * or a standard colour-space profile to a path that exists.
 */
#include "show/container/kvColorSystem.h"

#include <mutex>

#include "core/SystemInfoAPI.h"
#include "core/sxFileUtils.h"

void GetDisplayColorProfile(UnicodeString& name, int32_t id) {
  // For id 0 the display's profile is tried first; if it does not resolve, the standard profile
  // for 0 is tried next.
  if (id == 0) {
    name = SystemInfoAPI().GetDisplayColorProfile();
    if (!name.empty() && ResolveProfilePath(name)) return;
  }
  name = SystemInfoAPI().GetStandardColorSpaceProfile(static_cast<uint32_t>(id));
  if (!name.empty() && ResolveProfilePath(name)) return;
  // Left empty when neither profile resolves.
  name.clear();
}

UnicodeString GetColorDirectory() {
  static std::once_flag asked;
  static UnicodeString folder;
  // The folder is read once, even across threads, and gets a trailing backslash so that names can
  // be appended.
  std::call_once(asked, [] {
    folder = SystemInfoAPI().GetColorDirectory();
    if (!folder.empty()) folder = IncludeTrailingBackslash(folder);
  });
  return folder;
}

bool ResolveProfilePath(UnicodeString& name) {
  // The name is tried as given, then inside the colour directory; it changes only when the second
  // try succeeds.
  if (FileExists(name)) return true;
  UnicodeString folder = GetColorDirectory();
  if (folder.empty() || name.empty()) return false;
  UnicodeString inFolder = folder + name;
  if (!FileExists(inFolder)) return false;
  name = std::move(inFolder);
  return true;
}
