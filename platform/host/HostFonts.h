// The font calls of GDI and DirectWrite's coverage calls on the installed
// faces: font handles, the font and text colours of each device context
// (the screen's per thread, as each thread gets its own screen context),
// metrics, glyph indices, placement, outlines, coverage, enumeration and
// text output.
#pragma once

#include "core/winGdiFontAPI.h"

// Installs the font calls as GdiFontAPIClass. Needs the memory GDI.
void InitHostFonts();
void DoneHostFonts();
