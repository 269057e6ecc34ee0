#include "show/model/ModelUnits.h"

#include "effects/kvColorGrade.h"
#include "show/model/QivViewPort.h"
#include "show/model/kvCalc.h"
#include "show/model/kvObjectFilters.h"
#include "show/model/kvQivObjectKinds.h"
#include "show/model/kvQivObjectProps.h"
#include "show/model/kvQivSlide.h"
#include "show/model/kvSlideEffectFilter.h"

namespace {
// The grading textures of the layer below run the chains through this hook.
void InitColorGradeFilters() { ApplyColorFiltersHook = &ApplyFilterChain; }
void DoneColorGradeFilters() {
  if (ApplyColorFiltersHook == &ApplyFilterChain) ApplyColorFiltersHook = nullptr;
}

const TUnit Model[] = {
    {"kvCalc", nullptr, &DoneCalcFunctions},
    {"kvObjectFilters", &InitFilterRegistry, &FreeFilterRegistry},
    {"kvColorGrade filters", &InitColorGradeFilters, &DoneColorGradeFilters},
    // The spline graph is a function of formulas that modifiers register.
    {"kvQivObjectMod", &InitCalcFunctions, nullptr},
    {"kvQivObjectProps", &InitQivObjectProps, nullptr},
    {"kvQivSlide", &InitQivSlide, &DoneQivSlide},
    // Kinds 1 to 7; the viewport kinds are chained in front of them.
    {"kvQivObjectKinds", &InitQivObjectKinds, &DoneQivObjectKinds},
    {"QivViewPort", &InitQivViewPort, &DoneQivViewPort},
    {"kvSlideEffectFilter", &InitKvSlideEffectFilter, &DoneKvSlideEffectFilter},
};
}  // namespace

std::span<const TUnit> ModelUnits() { return Model; }
