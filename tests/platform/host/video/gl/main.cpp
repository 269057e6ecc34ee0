#include "imaging/ImagingUnits.h"
#include "platform/host/HostUnits.h"
#include "platform/host/video/HostGLEngine.h"
#include "platform/host/video/HostVideoUnits.h"
#include "platform/win/WinUnits.h"
#include "render3d/Render3DUnits.h"
#include "tests/support/TestMain.h"

OSTREL_TEST_MAIN(CoreUnits(), HostUnits(), ImagingUnits(), HostVideoUnits(), WinUnits(), Render3DUnits(),
                 HostGLUnits())
