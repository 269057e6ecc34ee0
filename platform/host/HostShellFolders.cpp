/*
 * Answers special-folder queries from the XDG environment variables. Shell item identifiers get
 * fixed empty or failing results, except GetPidlSize, which measures a list by walking its
 * length-prefixed items.
 */
#include "platform/host/HostShellFolders.h"

#include "core/ShellAPI.h"
#include "platform/host/HostEnvironment.h"
#include "platform/host/HostPath.h"

namespace {

// An XDG folder: its variable when set to an absolute path, else the
// default below the home folder.
UnicodeString XdgFolder(const char16_t* variable, const char16_t* homeDefault) {
  UnicodeString value;
  // Only an absolute value counts; a relative or empty setting falls back to the home default.
  if (GetHostEnvironmentVariable(variable, value) && !value.empty() && value[0] == u'/')
    return FromHostPath(UnicodeToStdUtf8(value));
  UnicodeString home;
  if (!GetHostEnvironmentVariable(u"HOME", home) || home.empty() || home[0] != u'/') return UnicodeString();
  while (home.size() > 1 && home.back() == u'/') home.pop_back();
  return FromHostPath(UnicodeToStdUtf8(home == u"/" ? UnicodeString(homeDefault) : home + homeDefault));
}

UnicodeString FirstDataDir() {
  UnicodeString dirs;
  if (GetHostEnvironmentVariable(u"XDG_DATA_DIRS", dirs)) {
    // The first entry runs up to the first colon, or is the whole value when there is no colon; a
    // relative first entry falls back to /usr/local/share.
    UnicodeString first = dirs.substr(0, dirs.find(u':'));
    if (!first.empty() && first[0] == u'/') return FromHostPath(UnicodeToStdUtf8(first));
  }
  return FromHostPath("/usr/local/share");
}

}  // namespace

UnicodeString GetSpecialFolderPath(int32_t csidl) {
  switch (csidl) {
    case CSIDL_APPDATA: return XdgFolder(u"XDG_CONFIG_HOME", u"/.config");
    case CSIDL_LOCAL_APPDATA: return XdgFolder(u"XDG_DATA_HOME", u"/.local/share");
    case CSIDL_COMMON_APPDATA: return FirstDataDir();
    default: return UnicodeString();  // no system folder and the rest unknown
  }
}

UnicodeString GetPathFromIDList(const TItemIdList*) { return UnicodeString(); }

TItemIdList* AllocPidl(int32_t) { return nullptr; }

bool FreePidl(TItemIdList*&) { return false; }

int32_t GetPidlSize(const TItemIdList* list) {
  if (!list) return 0;
  int32_t size = 0;
  for (;;) {
    // Each count is little-endian and includes its own two bytes. For example, one 5-byte item
    // followed by 00 00 gives 5 + 2 = 7.
    int32_t count = list[size] | (list[size + 1] << 8);
    if (count < 2) return size + 2;  // the terminator (a count of 1 cannot be an item)
    size += count;
  }
}

TItemIdList* ConcatPidls(const TItemIdList*, const TItemIdList*) { return nullptr; }

void GetDesktopFolder(TShellFolder*& folder) { folder = nullptr; }

UnicodeString GetDisplayNameOf(TShellFolder*, const TItemIdList*, uint32_t) { return UnicodeString(); }

bool FindChildPidl(TShellFolder*, const UnicodeString&, TItemIdList*& item, uint32_t&) {
  item = nullptr;
  return false;
}

bool GetPidlFromPath(TShellFolder*, const UnicodeString&, TItemIdList*& item, uint32_t&) {
  item = nullptr;
  return false;
}
