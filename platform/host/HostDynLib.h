// Dynamic libraries through dlopen and dlsym.
#pragma once

// Installs the library loader into the core's host-service table.
void InitHostDynLib();
