// The units of the show object model library, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> ModelUnits();
