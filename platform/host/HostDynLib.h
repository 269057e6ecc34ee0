// Dynamic libraries through dlopen and dlsym.
#pragma once

#include "core/sxTypes.h"

// A soname is searched for, a path is one of the system's; 0 (last error
// ERROR_MOD_NOT_FOUND) when it does not load.
THandle LoadHostLibrary(const UnicodeString& name);
// Nil (last error set) for an invalid handle or a missing symbol.
void* GetHostProcAddress(THandle module, const AnsiString& name);
