// The units of the 3D layer, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> Render3DUnits();
