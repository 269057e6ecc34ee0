// The units of the drawn toolkit, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> UiUnits();
