// Units start as in the program; like the program, the process ends without
// the units' end steps (the show's threads may still run).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/SysObj.h"
#include "core/Units.h"
#include "effects/EffectsUnits.h"
#include "engine/ViewerUnits.h"
#include "imaging/ImagingUnits.h"
#include "media/MediaUnits.h"
#include "platform/host/HostUnits.h"
#include "platform/host/audio/HostAudioUnits.h"
#include "platform/host/video/HostGLEngine.h"
#include "platform/host/video/HostVideoUnits.h"
#include "platform/win/WinUnits.h"
#include "render3d/Render3DUnits.h"
#include "show/container/ContainerUnits.h"
#include "show/model/ModelUnits.h"
#include "text/TextUnits.h"
#include "ui/UiUnits.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Each driver is set only when the environment names none, so a run that asks for a real driver
  // such as x11 keeps it; otherwise SDL draws off screen and plays into a silent device.
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits(), TextUnits(), ContainerUnits(),
                   HostVideoUnits(), WinUnits(), Render3DUnits(), HostGLUnits(), EffectsUnits(), ModelUnits(),
                   MediaUnits(), HostAudioUnits(), UiUnits(), ViewerUnits()});
  // The value returned here (0 when every test passed) becomes the process's exit code below.
  int result = RUN_ALL_TESTS();
  // _Exit skips atexit handlers and stdio's own flushing, so buffered test output would be lost
  // without this flush.
  std::fflush(stdout);
  std::_Exit(result);
}
