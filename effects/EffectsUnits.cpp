#include "effects/EffectsUnits.h"

#include "effects/ButtonGenerator2.h"
#include "effects/kvColorGrade.h"

namespace {
const TUnit Effects[] = {
    {"ButtonGenerator2", &InitButtonGenerator2, &DoneButtonGenerator2},
    {"kvColorGrade", nullptr, &DoneKvColorGrade},
};
}  // namespace

std::span<const TUnit> EffectsUnits() { return Effects; }
