/*
 * Thin wrappers that pass library loading and procedure lookup to the process API; the ANSI name
 * form is converted to UTF-16 first.
 */
#include "core/sxDynLib.h"

#include "core/ProcessAPI.h"
#include "core/sxStringUtils.h"

THandle LoadDynLibrary(const UnicodeString& name) { return ProcessAPI().LoadLibrary(name); }

THandle LoadDynLibraryA(const AnsiString& name) { return LoadDynLibrary(AnsiToUnicode(name)); }

void* GetDynProc(THandle module, const AnsiString& procName) { return ProcessAPI().GetProcAddress(module, procName); }
