// The start and end steps of the platform layer's units, in order.
#pragma once

#include <span>

#include "core/Units.h"

std::span<const TUnit> WinUnits();
