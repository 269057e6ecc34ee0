/*
 * Holds the platform unit tables as static arrays that the two functions return as spans. Each
 * entry names a unit with its start step and its end step; a null end step means the unit has
 * nothing to undo. Entries are listed in dependency order, earlier units first.
 */
#include "platform/host/HostUnits.h"

#include "platform/host/HostFileAPI.h"
#include "platform/host/HostFonts.h"
#include "platform/host/HostGdi.h"
#include "platform/host/HostInstanceLock.h"
#include "platform/host/HostLocale.h"
#include "platform/host/HostPageMemory.h"
#include "platform/host/HostPriority.h"
#include "platform/host/HostProcess.h"
#include "platform/host/HostScreenSaver.h"
#include "platform/host/HostShell.h"
#include "platform/host/HostSystemInfo.h"

namespace {
const TUnit HostBase[] = {
    {"HostFileAPI", &InitHostFileAPI, &DoneHostFileAPI},
    {"HostPageMemory", &InitHostPageMemory, &DoneHostPageMemory},
    {"HostInstanceLock", &InitHostInstanceLock, nullptr},
    {"HostPriority", &InitHostPriority, nullptr},
    {"HostProcess", &InitHostProcess, &DoneHostProcess},
    {"HostShell", &InitHostShell, &DoneHostShell},
    {"HostLocale", &InitHostLocale, nullptr},
    {"HostSystemInfo", &InitHostSystemInfo, &DoneHostSystemInfo},
};

const TUnit Host[] = {
    {"HostGdi", &InitHostGdi, &DoneHostGdi},
    {"HostFonts", &InitHostFonts, &DoneHostFonts},
    {"HostScreenSaver", &InitHostScreenSaver, &DoneHostScreenSaver},
};
}  // namespace

std::span<const TUnit> HostBaseUnits() { return HostBase; }
std::span<const TUnit> HostUnits() { return Host; }
