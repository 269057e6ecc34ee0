// The small input services forms and the toolkit share: the shift-state
// set and its conversions from message data, key names and shortcut texts,
// and the cursor ids with the hooks that register extra cursors.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "platform/win/winWindowSystem.h"

// Shift state bits.
constexpr uint32_t ssCmd = 1;
constexpr uint32_t ssShift = 2;
constexpr uint32_t ssAlt = 4;
constexpr uint32_t ssCtrl = 8;
constexpr uint32_t ssLeft = 16;
constexpr uint32_t ssRight = 32;
constexpr uint32_t ssMiddle = 64;

struct TShortcut {
  uint16_t Key = 0;
  uint32_t Shift = 0;  // ssCmd, ssShift, ssAlt, ssCtrl
};

// From the MK_ flags of a mouse message, with Win and Alt from the keyboard.
uint32_t MouseKeysToShiftState(uint32_t mouseKeys);
inline uint32_t WParamToShiftState(WPARAM wParam) { return MouseKeysToShiftState(static_cast<uint32_t>(wParam)); }
// From a key message's lParam: Alt from its context bit, the rest from the
// keyboard.
uint32_t KeyDataToShiftState(LPARAM keyData);
inline uint32_t KeyModifiers(uint32_t shift) { return shift & 15; }

// The key's name (the short display name when asked for and there is one);
// "#" and two or more hexadecimal digits for a key without a name.
UnicodeString KeyName(uint32_t key, bool preferDisplay);
// "Cmd+Shift+Alt+Ctrl+Key" with the modifiers present; empty without key.
UnicodeString ShortcutToText(const TShortcut& shortcut);
// The table builder: key 1..255 and a name, else an assertion failure.
void RegisterKeyName(uint32_t key, const char* name, const char* displayName);

// Cursor ids: 0 (and unlisted ids below 1000) the arrow, 1 size west-east,
// 2 size north-south, 3 I-beam, 4 hand, 5 cross, 6 size NE-SW, 7 size
// NW-SE, 8 size all, 9 wait, -1 none, 1000 and above registered cursors.
constexpr int32_t crNone = -1;
constexpr int32_t crDefault = 0;
constexpr int32_t FirstRegisteredCursor = 1000;

// The system cursor id (IDC_) of a cursor id below 1000; 0 for crNone.
uint32_t SystemCursorOfId(int32_t id);

// Hooks of the cursor registry (0 until the cursor unit installs them).
using TRegisterCursorFile = int32_t (*)(const UnicodeString& name);
using TRegisterCursorImage = int32_t (*)(const uint32_t* argb, int32_t width, int32_t height, TPoint hotSpot);
extern TRegisterCursorFile RegisterCursorFileHook;
extern TRegisterCursorImage RegisterCursorImageHook;
