// The stock dialog icons (error, warning, question, information) as the
// program draws them: icon files made in memory, so that they load through
// the icon reader like any other. The system's own artwork is not used.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// An .ico file holding kind's icon (1 error, 2 warning, 3 question,
// 4 information) at 16, 24, 32, 48 and 64 pixels; empty for other kinds.
TBytes StockIconFile(int32_t kind);
// The kind of a stock location ("%SystemRoot%\system32\imageres.dll,-98"
// and the three others); 0 for any other location.
int32_t StockIconKindOfLocation(const UnicodeString& location);
