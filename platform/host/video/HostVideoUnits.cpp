/*
 * Lists the video units in the order they start, each with its start and end step, and hands the
 * list out as a span over one static array.
 */
#include "platform/host/video/HostVideoUnits.h"

#include "platform/host/video/HostClipboard.h"
#include "platform/host/video/HostDisplayInfo.h"
#include "platform/host/video/HostFileDialogs.h"
#include "platform/host/video/HostWindowSystem.h"

namespace {
const TUnit HostVideo[] = {
    {"HostWindowSystem", &InitHostWindowSystem, &DoneHostWindowSystem},
    {"HostDisplayInfo", &InitHostDisplayInfo, &DoneHostDisplayInfo},
    {"HostClipboard", &InitHostClipboard, &DoneHostClipboard},
    {"HostFileDialogs", &InitHostFileDialogs, &DoneHostFileDialogs},
};
}  // namespace

std::span<const TUnit> HostVideoUnits() { return HostVideo; }
