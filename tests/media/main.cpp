/*
 * Runs the media tests with the core, host, imaging, container and media units registered.
 */
#include "imaging/ImagingUnits.h"
#include "media/MediaUnits.h"
#include "platform/host/HostUnits.h"
#include "show/container/ContainerUnits.h"
#include "tests/support/TestMain.h"

OSTREL_TEST_MAIN(CoreUnits(), HostUnits(), ImagingUnits(), ContainerUnits(), MediaUnits())
