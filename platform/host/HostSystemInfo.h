// Facts about the machine as the system asks for them (the core's
// TSystemInfoAPI): the local clock, the version record (reported as the
// newest Windows version the units tell apart), the user's locale
// identifier, the metrics of the locale's scripts, the ANSI code page and
// the colour system.
#pragma once

#include <cstdint>

// The locale identifier of a locale name ("de_DE.UTF-8" -> 0x0407): the
// language's primary identifier with the default sub-language; 0 for the C
// and POSIX locales and for languages the table does not know.
uint32_t LocaleIdOfName(const char* localeName);

// Installs the implementation as SystemInfoAPIClass; the end removes it.
void InitHostSystemInfo();
void DoneHostSystemInfo();
