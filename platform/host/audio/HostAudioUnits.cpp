#include "platform/host/audio/HostAudioUnits.h"

#include "platform/host/audio/HostAcm.h"

namespace {
const TUnit HostAudio[] = {
    {"HostAcm", &InitHostAcm, &DoneHostAcm},
};
}  // namespace

std::span<const TUnit> HostAudioUnits() { return HostAudio; }
