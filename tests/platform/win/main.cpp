#include "imaging/ImagingUnits.h"
#include "platform/host/HostUnits.h"
#include "platform/win/winHooks.h"
#include "platform/win/winRegistry.h"
#include "tests/support/TestMain.h"

namespace {
// The units these tests use without a window system.
const TUnit WinLogicUnits[] = {
    {"winHooks", &InitWinHooks, &DoneWinHooks},
    {"winRegistry", &InitWinRegistry, &DoneWinRegistry},
};
}  // namespace

OSTREL_TEST_MAIN(CoreUnits(), HostUnits(), ImagingUnits(), WinLogicUnits)
