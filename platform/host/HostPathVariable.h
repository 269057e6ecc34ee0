// PATH made safe before any library reads it.
#pragma once

#include <string>
#include <string_view>

// PATH without its empty and relative entries ("", ".", "bin"): each of
// them names the current folder or one below it, so a program looked up
// there could be the show's own file (a library that starts "dbus-launch"
// found one beside the show). Absolute entries keep their order; with none
// left (PATH=. or bin:.), DefaultPath.
std::string AbsolutePathEntries(std::string_view path);
extern const char* const DefaultPath;

// Rewrites PATH with AbsolutePathEntries. Called first in main, before SDL
// or any library that may start a program.
void DropRelativePathEntries();
