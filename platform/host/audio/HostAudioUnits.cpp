/*
 * Lists the audio units in start order, compression manager before sound output, and returns them
 * as one span.
 */
#include "platform/host/audio/HostAudioUnits.h"

#include "platform/host/audio/HostAcm.h"
#include "platform/host/audio/HostSoundOutput.h"

namespace {
const TUnit HostAudio[] = {
    {"HostAcm", &InitHostAcm, &DoneHostAcm},
    {"HostSoundOutput", &InitHostSoundOutput, &DoneHostSoundOutput},
};
}  // namespace

std::span<const TUnit> HostAudioUnits() { return HostAudio; }
