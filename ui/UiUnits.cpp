#include "ui/UiUnits.h"

#include "ui/kvDrawFrames.h"

namespace {
const TUnit Ui[] = {
    {"kvDrawFrames", &InitKvDrawFrames, &DoneKvDrawFrames},
};
}  // namespace

std::span<const TUnit> UiUnits() { return Ui; }
