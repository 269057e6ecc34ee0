// The colour profiles the system knows: the display's own profile and the
// folder of installed profiles, asked of the platform's colour system.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// The file of a colour profile: for id 0 the display's own profile, else
// (and when the display has none) the profile of standard colour space id.
// Empty when there is none or its file cannot be found.
void GetDisplayColorProfile(UnicodeString& name, int32_t id);
// The system's folder of colour profiles with a trailing backslash, or
// empty; asked once and kept for the life of the process.
UnicodeString GetColorDirectory();
// True when name is an existing file, or names one in the profile folder
// (name then becomes that path).
bool ResolveProfilePath(UnicodeString& name);
