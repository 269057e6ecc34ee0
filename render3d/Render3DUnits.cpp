/*
 * Lists the 3D layer's units with their start and end functions, Dev3DApp2 before kvDev3DDrawer,
 * and hands out a view of that fixed table.
 */
#include "render3d/Render3DUnits.h"

#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DCore.h"
#include "render3d/kvDev3DDrawer.h"

namespace {
// A back-end's units start after these.
const TUnit Render3D[] = {
    {"Dev3DApp2", &InitDev3DApp2, &DoneDev3DApp2},
    {"kvDev3DDrawer", &InitKvDev3DDrawer, &DoneKvDev3DDrawer},
};
}  // namespace

std::span<const TUnit> Render3DUnits() { return Render3D; }
