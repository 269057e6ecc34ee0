#include "text/TextUnits.h"

#include "text/kvTextServices.h"
#include "text/winDWTextUtils.h"
#include "text/winFontSubstitute.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

namespace {
const TUnit Text[] = {
    {"kvTextServices", nullptr, &DoneTextServices},
    {"winDWTextUtils", &InitWinDWTextUtils, &DoneWinDWTextUtils},
    {"winFontUtils", &InitWinFontUtils, &DoneWinFontUtils},
    {"winFontSubstitute", &InitWinFontSubstitute, &DoneWinFontSubstitute},
    {"winTextElement", &InitWinTextElement, &DoneWinTextElement},
};
}  // namespace

std::span<const TUnit> TextUnits() { return Text; }
