// The units of the platform layer, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> HostUnits();
