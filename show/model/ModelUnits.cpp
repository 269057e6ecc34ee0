#include "show/model/ModelUnits.h"

#include "show/model/kvCalc.h"
#include "show/model/kvObjectFilters.h"

namespace {
const TUnit Model[] = {
    {"kvCalc", nullptr, &DoneCalcFunctions},
    {"kvObjectFilters", &InitFilterRegistry, &FreeFilterRegistry},
    // The spline graph is a function of formulas that modifiers register.
    {"kvQivObjectMod", &InitCalcFunctions, nullptr},
};
}  // namespace

std::span<const TUnit> ModelUnits() { return Model; }
