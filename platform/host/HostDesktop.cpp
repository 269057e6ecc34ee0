#include "platform/host/HostDesktop.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

void OpenDocumentWithViewer(const char* path) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(path), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) == 0) {
    // xdg-open hands the file to the viewer and exits; reap it.
    int status = 0;
    waitpid(child, &status, 0);
  }
}
