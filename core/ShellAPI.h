// The platform contract of the desktop shell: special folders and showing
// a document with the desktop's viewer. The platform layer installs its
// implementation at start (HostBaseUnits); until then a stand-in has no
// folders and no viewer.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// Shell special folders the system asks for.
constexpr int32_t CSIDL_APPDATA = 26;
constexpr int32_t CSIDL_LOCAL_APPDATA = 28;
constexpr int32_t CSIDL_COMMON_APPDATA = 35;
constexpr int32_t CSIDL_WINDOWS = 36;

class TShellAPI {
 public:
  virtual ~TShellAPI() = default;

  // The folder of a shell special folder (CSIDL number) in the system's
  // form; empty when the platform has no such folder.
  virtual UnicodeString GetSpecialFolderPath(int32_t csidl) = 0;
  // Shows a document with the desktop's viewer, where a desktop exists.
  virtual void OpenDocument(const UnicodeString& path) = 0;
};

// The installed implementation (not owned); nil stands for the stand-in.
extern TShellAPI* ShellAPIClass;
// ShellAPIClass, or the stand-in while none is installed.
TShellAPI& ShellAPI();
