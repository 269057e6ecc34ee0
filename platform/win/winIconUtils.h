// The icon service of this platform: which icon belongs to a stock dialog
// kind, a drive, a folder, a file or an extension (as icon locations into
// the system icon library, desktop.ini customisations or the registry's
// DefaultIcon values), and the loading of a location at a size.
#pragma once

#include <cstdint>

#include "platform/win/kvIconUtils.h"

// Drive types as the file-system layer reports them.
inline constexpr uint32_t DRIVE_UNKNOWN = 0;
inline constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t DRIVE_REMOVABLE = 2;
inline constexpr uint32_t DRIVE_FIXED = 3;
inline constexpr uint32_t DRIVE_REMOTE = 4;
inline constexpr uint32_t DRIVE_CDROM = 5;
inline constexpr uint32_t DRIVE_RAMDISK = 6;

// The type of a drive root ("D:\"). The installed one answers a fixed
// disk for a root that exists (the Linux root is drive C:) and no root
// directory otherwise; tests replace it.
using TDriveTypeFunc = uint32_t (*)(const UnicodeString& root);
extern TDriveTypeFunc DriveTypeHook;
uint32_t FileSystemDriveType(const UnicodeString& root);

// "%SystemRoot%\system32\imageres.dll,-id".
UnicodeString ImageresLocation(int32_t id);

class TWinIconUtils : public TIconUtils {
 public:
  // Kinds 1 to 4; 0 gives the empty location, others fail a check.
  UnicodeString GetStockIconLocation(int32_t kind) override;
  UnicodeString GetPathIconLocation(const UnicodeString& path) override;
  bool GetFolderIconLocation(const UnicodeString& folder, UnicodeString& location) override;
  bool GetFolderIconAndName(const UnicodeString& folder, UnicodeString& location, UnicodeString& name) override;
  // Registry lookups are kept per extension (without regard to case).
  UnicodeString GetExtensionIconLocation(const UnicodeString& extension) override;
  // Null for sizes below 1 and for locations that give nothing, damaged
  // icon files included; executables fall back to the program icon, other
  // files to the generic document.
  TRef<TImage> LoadIconImage(const UnicodeString& location, int32_t width, int32_t height) override;
};

// The shell's own extraction of icons from files; there is none here, so
// it answers null.
TRef<TImage> LoadIconWithShell(const UnicodeString& location, bool large);

// The text of string resource id of a PE file's string table; empty when
// there is none.
UnicodeString LoadStringResource(const UnicodeString& fileName, int32_t id);

// Forgets the per-extension answers.
void ClearExtensionIconCache();

void InitWinIconUtils();
void DoneWinIconUtils();
