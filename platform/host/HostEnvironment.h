// Environment variables for the system: names without regard to case.
#pragma once

#include "core/sxTypes.h"

bool GetHostEnvironmentVariable(UnicodeStringView name, UnicodeString& value);
