// The start and end steps of the player's own units, after every library's.
#pragma once

#include <span>

#include "core/Units.h"

std::span<const TUnit> ViewerUnits();
