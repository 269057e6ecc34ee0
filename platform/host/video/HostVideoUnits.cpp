#include "platform/host/video/HostVideoUnits.h"

#include "platform/host/video/HostWindowSystem.h"

namespace {
const TUnit HostVideo[] = {
    {"HostWindowSystem", &InitHostWindowSystem, &DoneHostWindowSystem},
};
}  // namespace

std::span<const TUnit> HostVideoUnits() { return HostVideo; }
