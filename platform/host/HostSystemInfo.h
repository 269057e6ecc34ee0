// Facts about the machine as the system asks for them: the version record
// (reported as the newest Windows version the units tell apart), the
// user's locale identifier, the metrics of the locale's scripts and the ANSI
// code page.
#pragma once

#include <cstdint>

// The locale identifier of a locale name ("de_DE.UTF-8" -> 0x0407): the
// language's primary identifier with the default sub-language; 0 for the C
// and POSIX locales and for languages the table does not know.
uint32_t LocaleIdOfName(const char* localeName);

// Installs the facts into the core's host-service table.
void InitHostSystemInfo();
