// GDI over memory: device contexts are tables naming a selected bitmap,
// bitmaps and DIB sections are pixel memory laid out as the system lays it
// out (rows padded to 4 bytes, bottom-up unless the height is negative).
// The screen is a 32-bit device that nothing can be drawn on yet.
#pragma once

#include "core/winGdiAPI.h"

// Installs the memory GDI as GdiAPIClass.
void InitHostGdi();
void DoneHostGdi();
