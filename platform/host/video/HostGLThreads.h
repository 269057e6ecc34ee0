// Mesa's software rasteriser (llvmpipe) starts one thread per core of the
// machine, not per core the process may use: pinned to four of eight cores,
// eight rasterising threads would share four. The thread count is read once,
// when the driver's screen is made, so it is set before the first context.
#pragma once

#include <cstdint>

#include "platform/host/HostThreads.h"

// Sets LP_NUM_THREADS to the allowed cores unless it is set already (the
// user's choice wins). Called before anything loads the OpenGL driver.
void FollowAllowedCoresForSoftwareGL();
