// What the program's start needs of the desktop: whether an OpenGL 3.3 core
// context can be made for a window, and a box for start-up errors.
#pragma once

#include "core/sxTypes.h"

// Makes a hidden 1 x 1 window with an OpenGL 3.3 core context and drops it
// again. Software renderers count: what matters is that frames can be drawn.
// False without SDL video.
bool HostCheckOpenGLDisplay();

// The variable that sends start-up errors to a file (one "caption: text"
// line each, appended) instead of a box: the tests' sink.
constexpr const char* StartupErrorFileVariable = "OSTREL_STARTUP_ERROR_FILE";
// Whether that variable names a file: errors must then never wait for a click.
bool HostStartupErrorsCollected();

// A warning box without an owner (the window layer's: the system's, else
// the drawn one); standard error where there is no display or no box can be
// shown. Carriage returns break the lines.
void HostShowStartupError(const UnicodeString& caption, const UnicodeString& text);
