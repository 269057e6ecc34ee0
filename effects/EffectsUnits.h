// The units of the image generators, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> EffectsUnits();
