// The decoding libraries' own messages, for the player's log and nowhere
// else. A damaged or hostile file makes a library say the same thing again
// and again, so each message kind (its format text) gets a few lines and
// each library a bounded number in all; one line says when the rest drops.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/sxTypes.h"

class TLibraryLog {
 public:
  static constexpr int32_t LinesPerKind = 10;
  static constexpr int32_t LinesInAll = 1000;

  explicit TLibraryLog(const char16_t* library) : Library(library) {}
  // Writes "<library>: <text>" to the player's log unless the kind (any
  // stable pointer, such as the library's format text) or the library used
  // up its lines.
  void Write(const void* kind, const UnicodeString& text);
  // For the tests: the counts start again.
  void Reset();

 private:
  const char16_t* Library;
  std::mutex Lock;
  std::unordered_map<const void*, int32_t> Kinds;
  int32_t Written = 0;
};

// FFmpeg's av_log callback: its messages up to AV_LOG_INFO (what FFmpeg
// itself would print) go to the player's log through FFmpegMessages.
void FFmpegLogLine(void* context, int level, const char* format, va_list args);
extern TLibraryLog FFmpegMessages;
// libmpg123 prints to the terminal unless told to be quiet, and has no
// other place for its notes: the decoder keeps it quiet and logs the
// failures it returns here.
extern TLibraryLog Mpg123Messages;
