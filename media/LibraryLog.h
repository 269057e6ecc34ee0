// The decoding libraries' own messages, for the player's log and nowhere
// else. A damaged or hostile file makes a library say the same thing again
// and again, so each message kind (its format text) gets a few lines and
// each library a bounded number in all (TLogLineCap); one line says when
// the rest drops.
#pragma once

#include <cstdarg>

#include "core/kvLogCap.h"

// The cap every source of repeated lines shares.
using TLibraryLog = TLogLineCap;

// FFmpeg's av_log callback: its messages up to AV_LOG_INFO (what FFmpeg
// itself would print) go to the player's log through FFmpegMessages.
void FFmpegLogLine(void* context, int level, const char* format, va_list args);
extern TLibraryLog FFmpegMessages;
// libmpg123 prints to the terminal unless told to be quiet, and has no
// other place for its notes: the decoder keeps it quiet and logs the
// failures it returns here.
extern TLibraryLog Mpg123Messages;
