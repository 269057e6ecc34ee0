// ALSA's own error messages ("ALSA lib ... cannot find card '0'" while SDL
// probes a machine without a sound card) go to the player's log through
// the shared cap, never to the terminal, as FFmpeg's and libmpg123's do.
#pragma once

#include "core/kvLogCap.h"

// Loads the system's libasound (when there is one) and installs its error
// handler; the library stays loaded, so the handler outlives SDL's own
// loads of it. Called before SDL opens the sound device. False without
// libasound.
bool RouteAlsaMessagesToLog();

// The handler, in the form snd_lib_error_set_handler takes.
void AlsaLogLine(const char* file, int line, const char* function, int error, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
extern TLogLineCap AlsaMessages;
