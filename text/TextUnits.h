// The units of the text library, in dependency order.
#pragma once

#include "core/Units.h"

std::span<const TUnit> TextUnits();
