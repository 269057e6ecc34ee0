#include "platform/host/HostUnits.h"

#include "platform/host/HostColorSystem.h"
#include "platform/host/HostDesktop.h"
#include "platform/host/HostDynLib.h"
#include "platform/host/HostEnvironment.h"
#include "platform/host/HostFileAPI.h"
#include "platform/host/HostFonts.h"
#include "platform/host/HostGdi.h"
#include "platform/host/HostInstanceLock.h"
#include "platform/host/HostLocale.h"
#include "platform/host/HostPriority.h"
#include "platform/host/HostScreenSaver.h"
#include "platform/host/HostShellFolders.h"
#include "platform/host/HostSystemInfo.h"
#include "platform/host/HostThreads.h"

namespace {
const TUnit HostBase[] = {
    {"HostFileAPI", &InitHostFileAPI, &DoneHostFileAPI},
    {"HostEnvironment", &InitHostEnvironment, nullptr},
    {"HostShellFolders", &InitHostShellFolders, nullptr},
    {"HostLocale", &InitHostLocale, nullptr},
    {"HostSystemInfo", &InitHostSystemInfo, nullptr},
    {"HostInstanceLock", &InitHostInstanceLock, nullptr},
    {"HostDynLib", &InitHostDynLib, nullptr},
};

const TUnit Host[] = {
    {"HostDesktop", &InitHostDesktop, nullptr},
    {"HostColorSystem", &InitHostColorSystem, nullptr},
    {"HostGdi", &InitHostGdi, &DoneHostGdi},
    {"HostFonts", &InitHostFonts, &DoneHostFonts},
    {"HostThreads", &InitHostThreads, nullptr},
    {"HostPriority", &InitHostPriority, nullptr},
    {"HostScreenSaver", &InitHostScreenSaver, &DoneHostScreenSaver},
};
}  // namespace

std::span<const TUnit> HostBaseUnits() { return HostBase; }
std::span<const TUnit> HostUnits() { return Host; }
