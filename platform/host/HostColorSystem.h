// The colour system of the desktop: Linux has no service that tells the
// display's colour profile to programs of this layer, so the display and
// the standard colour spaces answer none. Profiles installed on the system
// lie in the shared ICC folder.
#pragma once

#include "core/sxTypes.h"

// The shared ICC folder in the system's form ("C:\usr\share\color\icc"),
// empty when it does not exist.
UnicodeString HostColorDirectory();
