#include "platform/host/HostPathVariable.h"

#include <cstdlib>

const char* const DefaultPath = "/usr/local/bin:/usr/bin:/bin";

std::string AbsolutePathEntries(std::string_view path) {
  std::string kept;
  while (true) {
    size_t colon = path.find(':');
    std::string_view entry = path.substr(0, colon);
    if (!entry.empty() && entry[0] == '/') {
      if (!kept.empty()) kept += ':';
      kept += entry;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  // An empty PATH is the current folder again (the C library reads its one
  // empty entry so): the system's default stands in.
  return kept.empty() ? DefaultPath : kept;
}

void DropRelativePathEntries() {
  const char* path = std::getenv("PATH");
  if (!path) return;
  std::string kept = AbsolutePathEntries(path);
  if (kept != path) setenv("PATH", kept.c_str(), 1);
}
