#include "show/model/ModelUnits.h"

#include "show/model/kvCalc.h"
#include "show/model/kvObjectFilters.h"
#include "show/model/kvQivObjectProps.h"

namespace {
const TUnit Model[] = {
    {"kvCalc", nullptr, &DoneCalcFunctions},
    {"kvObjectFilters", &InitFilterRegistry, &FreeFilterRegistry},
    // The spline graph is a function of formulas that modifiers register.
    {"kvQivObjectMod", &InitCalcFunctions, nullptr},
    {"kvQivObjectProps", &InitQivObjectProps, nullptr},
};
}  // namespace

std::span<const TUnit> ModelUnits() { return Model; }
