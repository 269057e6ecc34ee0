/*
 * Runs the engine tests after the core, host, imaging, text, container, 3D, effects, model and
 * media units, with the engine's slide supplier unit initialised last.
 */
#include "effects/EffectsUnits.h"
#include "engine/kvQivSlideSupplier.h"
#include "imaging/ImagingUnits.h"
#include "media/MediaUnits.h"
#include "platform/host/HostUnits.h"
#include "render3d/Render3DUnits.h"
#include "show/container/ContainerUnits.h"
#include "show/model/ModelUnits.h"
#include "tests/support/TestMain.h"
#include "text/TextUnits.h"

namespace {
// The engine's loaders take the show model's producer, as in the player.
const TUnit EngineUnits[] = {{"kvQivSlideSupplier", &InitKvQivSlideSupplier, &DoneKvQivSlideSupplier}};
}  // namespace

OSTREL_TEST_MAIN(CoreUnits(), HostUnits(), ImagingUnits(), TextUnits(), ContainerUnits(), Render3DUnits(),
                 EffectsUnits(), ModelUnits(), MediaUnits(), EngineUnits)
