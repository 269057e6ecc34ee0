/*
 * Lists the platform layer's units as one fixed table of name, start step and end step, handed out
 * in table order through WinUnits. Some entries have a null start step and only an end step.
 */
#include "platform/win/WinUnits.h"

#include "platform/win/kvAppPostman.h"
#include "platform/win/kvDrawForm.h"
#include "platform/win/kvIconUtils.h"
#include "platform/win/sxScreen.h"
#include "platform/win/winApplication.h"
#include "platform/win/winClipboard.h"
#include "platform/win/winForms.h"
#include "platform/win/winHooks.h"
#include "platform/win/winIconUtils.h"
#include "platform/win/winMenu2.h"
#include "platform/win/winMouseCursor.h"
#include "platform/win/winRegistry.h"
#include "platform/win/winSessionInformation.h"
#include "platform/win/winWndAPI.h"

namespace {
// The window system must be installed (the platform's video units) before
// these start.
const TUnit Win[] = {
    {"winWndAPI", &InitWinWndAPI, &DoneWinWndAPI},
    {"winHooks", &InitWinHooks, &DoneWinHooks},
    {"winApplication", &InitWinApplication, &DoneWinApplication},
    {"kvAppPostman", &InitKvAppPostman, &DoneKvAppPostman},
    {"winSessionInformation", nullptr, &DoneWinSessionInformation},
    {"winMouseCursor", &InitWinMouseCursor, &DoneWinMouseCursor},
    {"winForms", &InitWinForms, &DoneWinForms},
    {"sxScreen", nullptr, &DoneSxScreen},
    {"kvDrawForm", &InitKvDrawForm, &DoneKvDrawForm},
    {"winMenu2", &InitWinMenu2, &DoneWinMenu2},
    {"kvIconUtils", nullptr, &DoneKvIconUtils},
    {"winRegistry", &InitWinRegistry, &DoneWinRegistry},
    {"winIconUtils", &InitWinIconUtils, &DoneWinIconUtils},
    {"winClipboard", &InitWinClipboard, &DoneWinClipboard},
};
}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const TUnit> WinUnits() { return Win; }
