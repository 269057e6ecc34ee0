/*
 * Lists the drawn toolkit's units as name, init and done triples in one static table and hands
 * that table out as a read-only span. Whatever walks the units sees them in the table's order.
 */
#include "ui/UiUnits.h"

#include "ui/kvControlStyles.h"
#include "ui/kvControlStylesUtils.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvDrawFrameForm.h"
#include "ui/kvDrawFrames.h"
#include "ui/kvFrameComboBox.h"
#include "ui/kvFrameListTheme.h"
#include "ui/kvFrameMessageBox.h"
#include "ui/kvSimpleTabControlTheme.h"
#include "ui/kvStdBevel.h"
#include "ui/kvStdFrameEdit.h"
#include "ui/kvStyledButton.h"
#include "ui/kvStyledCheckBox.h"
#include "ui/kvStyledRadioButton.h"
#include "ui/kvStyledScrollBar.h"
#include "ui/kvStyledSpeedButton.h"
#include "ui/kvThemedTabControl.h"
#include "ui/winFrameDialogs.h"
#include "ui/winMenuServices.h"

namespace {
// Each entry pairs a unit's name with its Init and Done functions. The order carries the
// dependencies, so a new unit goes below every unit its Init relies on.
const TUnit Ui[] = {
    {"kvDrawFrames", &InitKvDrawFrames, &DoneKvDrawFrames},
    {"kvControlStylesUtils", &InitKvControlStylesUtils, &DoneKvControlStylesUtils},
    {"kvControlStyles", &InitKvControlStyles, &DoneKvControlStyles},
    {"kvDrawFrameForm", &InitKvDrawFrameForm, &DoneKvDrawFrameForm},
    {"kvDrawFormServices", &InitKvDrawFormServices, &DoneKvDrawFormServices},
    {"winFrameDialogs", &InitWinFrameDialogs, &DoneWinFrameDialogs},
    {"kvFrameMessageBox", &InitKvFrameMessageBox, &DoneKvFrameMessageBox},
    {"winMenuServices", &InitWinMenuServices, &DoneWinMenuServices},
    {"kvStdBevel", &InitKvStdBevel, &DoneKvStdBevel},
    {"kvStdFrameEdit", &InitKvStdFrameEdit, &DoneKvStdFrameEdit},
    {"kvStyledButton", &InitKvStyledButton, &DoneKvStyledButton},
    {"kvStyledSpeedButton", &InitKvStyledSpeedButton, &DoneKvStyledSpeedButton},
    {"kvStyledCheckBox", &InitKvStyledCheckBox, &DoneKvStyledCheckBox},
    {"kvStyledRadioButton", &InitKvStyledRadioButton, &DoneKvStyledRadioButton},
    {"kvStyledScrollBar", &InitKvStyledScrollBar, &DoneKvStyledScrollBar},
    {"kvSimpleTabControlTheme", &InitKvSimpleTabControlTheme, &DoneKvSimpleTabControlTheme},
    {"kvThemedTabControl", &InitKvThemedTabControl, &DoneKvThemedTabControl},
    {"kvFrameListTheme", &InitKvFrameListTheme, &DoneKvFrameListTheme},
    {"kvFrameComboBox", &InitKvFrameComboBox, &DoneKvFrameComboBox},
};
}  // namespace

// The span views the static array itself, so it stays valid for the whole program and its length
// follows the table, with no separate count to keep.
std::span<const TUnit> UiUnits() { return Ui; }
