#include "engine/ViewerUnits.h"

#include "engine/MainUnit.h"
#include "engine/NavBar2.h"
#include "engine/VideoNavBar.h"
#include "engine/kvQivDialogUtils.h"

namespace {
const TUnit Viewer[] = {
    {"kvQivDialogUtils", nullptr, &DoneKvQivDialogUtils},
    {"NavBar2", &InitNavBar2, &DoneNavBar2},
    {"VideoNavBar", &InitVideoNavBar, &DoneVideoNavBar},
    {"MainUnit", &InitMainUnit, &DoneMainUnit},
};
}  // namespace

std::span<const TUnit> ViewerUnits() { return Viewer; }
