// Path text helpers of the show objects.
#pragma once

#include "core/sxTypes.h"

// The last component of a path: the text after the last backslash, one
// trailing backslash ignored (C:\a\b\ gives b); the whole text without a
// backslash; empty for an empty path.
UnicodeString ExtractLastPathPart(UnicodeStringView path);
