/*
 * Lists the effect units, each with an optional init and done hook, and hands the table out as a
 * span over the static array, so callers read the entries without copying them.
 */
#include "effects/EffectsUnits.h"

#include "effects/ButtonGenerator2.h"
#include "effects/Dev3DEffects2.h"
#include "effects/kvColorGrade.h"
#include "effects/kvTransitionDraw.h"
#include "effects/kvTriangler2.h"

namespace {
const TUnit Effects[] = {
    {"ButtonGenerator2", &InitButtonGenerator2, &DoneButtonGenerator2},
    {"kvColorGrade", nullptr, &DoneKvColorGrade},
    {"kvTriangler2", &InitKvTriangler2, nullptr},
    {"Dev3DEffects2", &InitDev3DEffects2, &DoneDev3DEffects2},
    {"kvTransitionDraw", &InitKvTransitionDraw, &DoneKvTransitionDraw},
};
}  // namespace

std::span<const TUnit> EffectsUnits() { return Effects; }
