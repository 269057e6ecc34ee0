// The start and end steps of the platform's video units: they install the
// window system, so they start before the platform layer's own units.
#pragma once

#include <span>

#include "core/Units.h"

std::span<const TUnit> HostVideoUnits();
