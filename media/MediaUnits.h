// The units of the media library, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> MediaUnits();
