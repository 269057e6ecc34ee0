#include "platform/host/video/HostStartup.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/video/HostGLContext.h"
#include "platform/win/winWndAPI.h"

bool HostCheckOpenGLDisplay() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  // The check opens the process's own OpenGL 3.3 core context (its hidden
  // window and context are the ones the player draws with), not a second
  // pair made and thrown away: on a software renderer that costs a good
  // part of a second of the start.
  if (GLContext().Open()) return true;
  std::fprintf(stderr, "OpenGL 3.3 core: %s\n", SDL_GetError());
  return false;
}

bool HostStartupErrorsCollected() {
  const char* sink = std::getenv(StartupErrorFileVariable);
  return sink && *sink;
}

void HostShowStartupError(const UnicodeString& caption, const UnicodeString& text) {
  if (HostStartupErrorsCollected()) {
    std::string title = UnicodeToStdUtf8(caption), message = UnicodeToStdUtf8(text);
    for (char& c : message)
      if (c == '\r') c = '\n';
    if (FILE* file = std::fopen(std::getenv(StartupErrorFileVariable), "ab")) {
      std::fprintf(file, "%s: %s\n", title.c_str(), message.c_str());
      std::fclose(file);
      return;
    }
  }
  // The window layer's box: standard error where nobody could see a box.
  if (WindowSystemClass && WndAPI()) {
    WndAPI()->MessageBox(0, text, caption, 0x30);  // MB_ICONWARNING
    return;
  }
  std::fprintf(stderr, "%s: %s\n", UnicodeToStdUtf8(caption).c_str(), UnicodeToStdUtf8(text).c_str());
}
