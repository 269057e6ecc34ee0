// The units of the platform's sound layer, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> HostAudioUnits();
