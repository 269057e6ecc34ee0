// Texts of the JPEG decoder glue.
#pragma once

#include "core/sxTypes.h"

// The failure of the decoder; "%d" is its message code.
inline constexpr char16_t sjpegerror[] = u"JPEG error #%d";
