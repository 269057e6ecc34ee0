/*
 * Builds the viewer test program by handing the core, host, imaging, text, container, host video,
 * Windows, UI and media units to the shared test main.
 */
#include "imaging/ImagingUnits.h"
#include "media/MediaUnits.h"
#include "platform/host/HostUnits.h"
#include "platform/host/video/HostVideoUnits.h"
#include "platform/win/WinUnits.h"
#include "show/container/ContainerUnits.h"
#include "tests/support/TestMain.h"
#include "text/TextUnits.h"
#include "ui/UiUnits.h"

OSTREL_TEST_MAIN(CoreUnits(), HostUnits(), ImagingUnits(), TextUnits(), ContainerUnits(), HostVideoUnits(), WinUnits(),
                 UiUnits(), MediaUnits())
