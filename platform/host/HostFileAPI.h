// The file-system API on Linux: POSIX calls behind the system's paths,
// handles, attributes, error codes and share modes.
#pragma once

#include <span>

#include "core/winFileAPI.h"

// Installs the Linux file-system API as FileAPIClass.
void InitHostFileAPI();
void DoneHostFileAPI();

// The program's arguments as one command line, the form the system reads
// its switches from: arguments with blanks (or empty ones) go in double
// quotes unless they carry quotes of their own.
UnicodeString BuildCommandLine(std::span<const UnicodeString> arguments);
