#include <gtest/gtest.h>

#include <cstdlib>

#include "core/SysObj.h"
#include "core/Units.h"
#include "imaging/ImagingUnits.h"
#include "platform/host/HostUnits.h"
#include "platform/host/video/HostGLEngine.h"
#include "platform/host/video/HostVideoUnits.h"
#include "platform/win/WinUnits.h"
#include "render3d/Render3DUnits.h"

int main(int argc, char** argv) {
  // llvmpipe draws on the calling thread: the 64 × 64 targets need no
  // workers, and the leak checker's stop of every thread at exit then never
  // meets one of the driver's.
  setenv("LP_NUM_THREADS", "0", 0);
  ::testing::InitGoogleTest(&argc, argv);
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits(), ImagingUnits(), HostVideoUnits(), WinUnits(),
                   Render3DUnits(), HostGLUnits()});
  int result = RUN_ALL_TESTS();
  FinalizeUnits();
  return result;
}
