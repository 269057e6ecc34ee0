#include "engine/ViewerUnits.h"

#include "engine/MainUnit.h"
#include "engine/kvQivDialogUtils.h"

namespace {
const TUnit Viewer[] = {
    {"kvQivDialogUtils", nullptr, &DoneKvQivDialogUtils},
    {"MainUnit", &InitMainUnit, &DoneMainUnit},
};
}  // namespace

std::span<const TUnit> ViewerUnits() { return Viewer; }
