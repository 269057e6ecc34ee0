// The units of the show container library, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> ContainerUnits();
