#include "platform/host/video/HostStartup.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/video/HostGLThreads.h"
#include "platform/win/winWndAPI.h"

bool HostCheckOpenGLDisplay() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  FollowAllowedCoresForSoftwareGL();
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  bool ok = false;
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
  if (window) {
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context) {
      ok = true;
      SDL_GL_MakeCurrent(window, nullptr);
      SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(window);
  }
  if (!ok) std::fprintf(stderr, "OpenGL 3.3 core: %s\n", SDL_GetError());
  SDL_GL_ResetAttributes();
  return ok;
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
  if (WindowSystem() && WndAPI()) {
    WndAPI()->MessageBox(0, text, caption, 0x30);  // MB_ICONWARNING
    return;
  }
  std::fprintf(stderr, "%s: %s\n", UnicodeToStdUtf8(caption).c_str(), UnicodeToStdUtf8(text).c_str());
}
