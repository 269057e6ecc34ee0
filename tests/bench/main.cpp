/*
 * Runs the benchmarks inside a started program: the units come up from the listed groups plus the
 * engine's slide-supplier unit, then Google Benchmark takes its command-line flags and runs the
 * selected benchmarks. The units are finalized only after benchmark::Shutdown, so no benchmark
 * outlives them.
 */
#include <benchmark/benchmark.h>

#include "core/SysObj.h"
#include "core/Units.h"
#include "effects/EffectsUnits.h"
#include "engine/kvQivSlideSupplier.h"
#include "imaging/ImagingUnits.h"
#include "media/MediaUnits.h"
#include "platform/host/HostUnits.h"
#include "platform/host/audio/HostAudioUnits.h"
#include "platform/host/video/HostVideoUnits.h"
#include "platform/win/WinUnits.h"
#include "render3d/Render3DUnits.h"
#include "show/container/ContainerUnits.h"
#include "show/model/ModelUnits.h"
#include "text/TextUnits.h"

namespace {
// The engine's loaders take the show model's producer, as in the player.
const TUnit EngineUnits[] = {{"kvQivSlideSupplier", &InitKvQivSlideSupplier, &DoneKvQivSlideSupplier}};
}  // namespace

int main(int argc, char** argv) {
  // Set before any unit starts, so objects made from here on are only counted and are not listed
  // for a leak report.
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits(), TextUnits(), ContainerUnits(),
                   HostVideoUnits(), WinUnits(), Render3DUnits(), EffectsUnits(), ModelUnits(), MediaUnits(),
                   HostAudioUnits(), EngineUnits});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FinalizeUnits();
  return 0;
}
