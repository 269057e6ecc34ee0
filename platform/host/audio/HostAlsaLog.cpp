/*
 * Turns ALSA's printf-style error reports into single lines for the player's log. AlsaLogLine
 * formats each message with its function name and error code and writes it through the
 * AlsaMessages cap. RouteAlsaMessagesToLog installs that handler in libasound once per process and
 * remembers whether it succeeded.
 */
#include "platform/host/audio/HostAlsaLog.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/sxTypes.h"

TLogLineCap AlsaMessages(u"alsa");

void AlsaLogLine(const char* file, int line, const char* function, int error, const char* format, ...) {
  (void)file;
  (void)line;
  if (!format) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters; only a formatting error drops the line.
  int size = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (size < 0) return;
  std::string message = std::string(function ? function : "") + (function ? ": " : "") + text;
  if (error != 0) message += " (error " + std::to_string(error) + ")";
  AlsaMessages.Write(format, StdUtf8ToUnicode(message));
}

bool RouteAlsaMessagesToLog() {
  static std::once_flag once;
  static bool routed = false;
  std::call_once(once, [] {
    // The soname SDL loads: the same library, so one handler serves both.
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!library) return;
    using THandler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto setHandler = reinterpret_cast<int (*)(THandler)>(dlsym(library, "snd_lib_error_set_handler"));
    routed = setHandler && setHandler(&AlsaLogLine) == 0;
  });
  return routed;
}
