#include "platform/host/HostDynLib.h"

#include <dlfcn.h>

#include <string>

#include "core/sxExceptions.h"
#include "platform/host/HostPath.h"

THandle LoadHostLibrary(const UnicodeString& name) {
  if (name.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // A bare name (a soname) is searched for; a path is one of the system's.
  std::string file;
  if (name.find_first_of(u"\\/:") == UnicodeString::npos)
    file = UnicodeToStdUtf8(name);
  else if (!ToHostPath(name, file))
    return 0;
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return reinterpret_cast<THandle>(module);
}

void* GetHostProcAddress(THandle module, const AnsiString& name) {
  // A null handle would search every loaded library on Linux.
  if (module == 0 || module == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* address = dlsym(reinterpret_cast<void*>(module), name.c_str());
  if (!address) SetLastError(ERROR_PROC_NOT_FOUND);
  return address;
}
