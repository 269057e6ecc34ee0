/*
 * Reads an environment variable, first by its exact bytes through getenv, then by walking every
 * entry of environ and comparing names without regard to case, so the first entry that matches
 * wins.
 */
#include "platform/host/HostEnvironment.h"

#include <cstdlib>
#include <string>

#include "core/kvCaseFolding.h"

extern char** environ;

bool GetHostEnvironmentVariable(UnicodeStringView name, UnicodeString& value) {
  if (name.empty()) return false;
  std::string key = UnicodeToStdUtf8(name);
  if (const char* exact = std::getenv(key.c_str())) {
    value = StdUtf8ToUnicode(exact);
    return true;
  }
  // The system's names ignore case: %Temp% is TEMP.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    size_t equals = text.find('=');
    // Entries without '=' or with an empty name are skipped.
    if (equals == std::string_view::npos || equals == 0) continue;
    if (SameText(StdUtf8ToUnicode(text.substr(0, equals)), name)) {
      value = StdUtf8ToUnicode(text.substr(equals + 1));
      return true;
    }
  }
  return false;
}
