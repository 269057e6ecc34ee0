#include "engine/ViewerUnits.h"

#include "engine/MainUnit.h"

namespace {
const TUnit Viewer[] = {
    {"MainUnit", &InitMainUnit, &DoneMainUnit},
};
}  // namespace

std::span<const TUnit> ViewerUnits() { return Viewer; }
