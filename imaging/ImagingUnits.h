// The units of the bitmap library, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> ImagingUnits();
