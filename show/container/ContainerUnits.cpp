/*
 * Lists the container library's units with their init and done hooks, and hands the fixed table
 * out as a span.
 */
#include "show/container/ContainerUnits.h"

#include "show/container/kvQivFileAccessor2.h"
#include "show/container/kvQivLoader2.h"
#include "show/container/kvQivSlideRandom.h"
#include "show/container/kvVirtFileResSys.h"

namespace {
// Units with nothing to set up pass a null init hook.
const TUnit Container[] = {
    {"kvVirtFileResSys", nullptr, &DoneVirtFileResSys},
    {"kvQivFileAccessor2", &InitQivFileAccessor2, &DoneQivFileAccessor2},
    {"kvQivSlideRandom", nullptr, &DoneQivSlideRandom},
    {"kvQivLoader2", &InitQivLoader2, &DoneQivLoader2},
};
}  // namespace

std::span<const TUnit> ContainerUnits() { return Container; }
