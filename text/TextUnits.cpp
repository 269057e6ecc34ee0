/*
 * Lists the text library's units, each with a name, a start routine and an end routine, and hands
 * the list out as a read-only span.
 */
#include "text/TextUnits.h"

#include "text/SysMusIcoLoader.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextProducer2.h"
#include "text/kvTextServices.h"
#include "text/winDWTextUtils.h"
#include "text/winFontSubstitute.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"
#include "text/winTextVectorizer.h"

namespace {
// The text services unit has no start routine, only an end routine; the music-icon loader comes
// last, after the glyph cache.
const TUnit Text[] = {
    {"kvTextServices", nullptr, &DoneTextServices},
    {"winDWTextUtils", &InitWinDWTextUtils, &DoneWinDWTextUtils},
    {"winFontUtils", &InitWinFontUtils, &DoneWinFontUtils},
    {"winFontSubstitute", &InitWinFontSubstitute, &DoneWinFontSubstitute},
    {"winTextElement", &InitWinTextElement, &DoneWinTextElement},
    {"winTextVectorizer", &InitWinTextVectorizer, &DoneWinTextVectorizer},
    {"kvTextProducer2", &InitKvTextProducer2, &DoneKvTextProducer2},
    {"kvGlyphCache", &InitKvGlyphCache, &DoneKvGlyphCache},
    {"SysMusIcoLoader", &InitSysMusIcoLoader, &DoneSysMusIcoLoader},
};
}  // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const TUnit> TextUnits() { return Text; }
