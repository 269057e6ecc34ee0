#include "imaging/ImagingUnits.h"
#include "platform/host/HostUnits.h"
#include "tests/support/TestMain.h"
#include "tests/support/ThreadBodies.h"

// Tests here count live objects and threads.
static const bool ThreadBodiesWaitedFor = WaitForThreadBodiesAfterEachTest();

OSTREL_TEST_MAIN(CoreUnits(), HostUnits(), ImagingUnits())
