// The units of the platform layer, in dependency order.
#pragma once

#include "core/Units.h"

// Platform units that the core units' own start steps rely on (the
// file-system API, environment variables, special folders, the clock and
// the locale). They start before CoreUnits() and end after them:
//   InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ...});
std::span<const TUnit> HostBaseUnits();
// The rest of the platform layer, started after the core units.
std::span<const TUnit> HostUnits();
