#include "core/sxDynLib.h"

#include "core/HostServices.h"
#include "core/sxStringUtils.h"

THandle LoadDynLibrary(const UnicodeString& name) { return HostServices().LoadLibrary(name); }

THandle LoadDynLibraryA(const AnsiString& name) { return LoadDynLibrary(AnsiToUnicode(name)); }

void* GetDynProc(THandle module, const AnsiString& procName) { return HostServices().GetProcAddress(module, procName); }
