#include "imaging/ImagingUnits.h"
#include "media/MediaUnits.h"
#include "platform/host/HostUnits.h"
#include "tests/support/TestMain.h"

OSTREL_TEST_MAIN(CoreUnits(), HostUnits(), ImagingUnits(), MediaUnits())
