/*
 * Lists the player's own units as name, start step and end step (null where a unit has none), and
 * ViewerUnits returns this fixed table as a span.
 */
#include "engine/ViewerUnits.h"

#include "engine/MainUnit.h"
#include "engine/NavBar2.h"
#include "engine/VideoNavBar.h"
#include "engine/kvQivDialogUtils.h"
#include "engine/kvQivSlideSupplier.h"

namespace {
const TUnit Viewer[] = {
    {"kvQivSlideSupplier", &InitKvQivSlideSupplier, &DoneKvQivSlideSupplier},
    {"kvQivDialogUtils", nullptr, &DoneKvQivDialogUtils},
    {"NavBar2", &InitNavBar2, &DoneNavBar2},
    {"VideoNavBar", &InitVideoNavBar, &DoneVideoNavBar},
    {"MainUnit", &InitMainUnit, &DoneMainUnit},
};
}  // namespace

std::span<const TUnit> ViewerUnits() { return Viewer; }
