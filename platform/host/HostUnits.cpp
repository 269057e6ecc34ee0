#include "platform/host/HostUnits.h"

#include "platform/host/HostDesktop.h"

namespace {
const TUnit Host[] = {
    {"HostDesktop", &InitHostDesktop, nullptr},
};
}  // namespace

std::span<const TUnit> HostUnits() { return Host; }
