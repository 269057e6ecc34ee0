// Dynamic libraries: load one by name, find a procedure in it.
#pragma once

#include "core/sxTypes.h"

// The module handle, 0 when the library cannot be loaded (the last error
// tells why). A name without a folder is searched for as the system does.
THandle LoadDynLibrary(const UnicodeString& name);
THandle LoadDynLibraryA(const AnsiString& name);
// The procedure's address, nil when the module has none of that name.
void* GetDynProc(THandle module, const AnsiString& procName);
