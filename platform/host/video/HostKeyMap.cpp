/*
 * Maps an SDL scan code to the three values a keyboard message needs: the virtual-key code, the PC
 * scan code and the extended flag. HostKeyOfScancode tries ranges in a fixed order: letters,
 * main-row digits, F1..F12, F13..F24, keypad digits, then the keypad point. It computes codes from
 * offsets or the small tables below, and searches Keys for every other key. Num Lock changes only
 * the keypad digits and point, which switch virtual key but keep their scan code. A code matched
 * nowhere gives a THostKey with VirtualKey 0.
 */
#include "platform/host/video/HostKeyMap.h"

#include <SDL.h>

#include <array>

#include "platform/win/winWindowSystem.h"

namespace {
// One row of the lookup: the SDL code and the three values HostKeyOfScancode returns unchanged for
// it.
struct TKeyEntry {
  SDL_Scancode Scancode;
  uint16_t VirtualKey;
  uint8_t ScanCode;
  // Many rows that set it share their scan code with a key that does not (Right arrow and keypad 6
  // both use 0x4D, right Ctrl and left Ctrl both use 0x1D); in lParam this flag is what tells such
  // a pair apart.
  bool Extended;
};

// Keys other than letters and digits of the main block.
constexpr TKeyEntry Keys[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false},
    {SDL_SCANCODE_TAB, VK_TAB, 0x0F, false},
    {SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D, false},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B, false},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B, false},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5, 0x2B, false},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, false},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, false},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, VK_OEM_2, 0x35, false},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56, false},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46, false},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false},
    {SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true},
    {SDL_SCANCODE_HOME, VK_HOME, 0x47, true},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, true},
    {SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true},
    {SDL_SCANCODE_END, VK_END, 0x4F, true},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true},
    {SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true},
    {SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true},
    {SDL_SCANCODE_UP, VK_UP, 0x48, true},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, false},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, false},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true},
    {SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true},
    {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, false},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, false},
    {SDL_SCANCODE_LALT, VK_MENU, 0x38, false},
    {SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true},
    {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, true},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, false},
    {SDL_SCANCODE_RALT, VK_MENU, 0x38, true},
    {SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, true},
    {SDL_SCANCODE_MUTE, VK_VOLUME_MUTE, 0x20, true},
    {SDL_SCANCODE_VOLUMEUP, VK_VOLUME_UP, 0x30, true},
    {SDL_SCANCODE_VOLUMEDOWN, VK_VOLUME_DOWN, 0x2E, true},
    {SDL_SCANCODE_AUDIONEXT, VK_MEDIA_NEXT_TRACK, 0x19, true},
    {SDL_SCANCODE_AUDIOPREV, VK_MEDIA_PREV_TRACK, 0x10, true},
    {SDL_SCANCODE_AUDIOSTOP, VK_MEDIA_STOP, 0x24, true},
    {SDL_SCANCODE_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE, 0x22, true},
};

// PC scan codes of the letters A..Z and of the digits 1..9, 0.
constexpr uint8_t LetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// F1..F10 have consecutive codes but F11 and F12 break the run, hence a table; F13..F24 are
// computed from an offset in HostKeyOfScancode.
constexpr uint8_t FunctionScan[12] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58};

// Keypad 1..9, 0 with Num Lock on and off, with their scan codes.
struct TKeypadEntry {
  // Digit d gives VK_NUMPAD0 + d.
  uint16_t NumLockOn;
  uint16_t NumLockOff;
  uint8_t ScanCode;
};
// Indexed by digit - 1 for 1..9 and by 9 for 0, following SDL's order KP_1..KP_9 then KP_0;
// HostKeyOfScancode does that index step.
constexpr TKeypadEntry Keypad[10] = {
    {VK_NUMPAD0 + 1, VK_END, 0x4F},   {VK_NUMPAD0 + 2, VK_DOWN, 0x50},  {VK_NUMPAD0 + 3, VK_NEXT, 0x51},
    {VK_NUMPAD0 + 4, VK_LEFT, 0x4B},  {VK_NUMPAD0 + 5, VK_CLEAR, 0x4C}, {VK_NUMPAD0 + 6, VK_RIGHT, 0x4D},
    {VK_NUMPAD0 + 7, VK_HOME, 0x47},  {VK_NUMPAD0 + 8, VK_UP, 0x48},    {VK_NUMPAD0 + 9, VK_PRIOR, 0x49},
    {VK_NUMPAD0, VK_INSERT, 0x52},
};
}  // namespace

// Relies on KP_1..KP_9 being consecutive in SDL, with KP_0 tested apart: KP_4 gives 4, KP_0 gives
// 0. On false, digit is left as it was.
bool IsKeypadDigitScancode(int32_t sdlScancode, int32_t& digit) {
  if (sdlScancode >= SDL_SCANCODE_KP_1 && sdlScancode <= SDL_SCANCODE_KP_9) {
    digit = sdlScancode - SDL_SCANCODE_KP_1 + 1;
    return true;
  }
  if (sdlScancode == SDL_SCANCODE_KP_0) {
    digit = 0;
    return true;
  }
  return false;
}

THostKey HostKeyOfScancode(int32_t sdlScancode, bool numLock) {
  // SDL's A..Z are consecutive, and a letter's virtual key is its upper-case ASCII code: index 2
  // (C) gives 'C' and LetterScan[2].
  if (sdlScancode >= SDL_SCANCODE_A && sdlScancode <= SDL_SCANCODE_Z) {
    int32_t index = sdlScancode - SDL_SCANCODE_A;
    return {static_cast<uint16_t>('A' + index), LetterScan[index], false};
  }
  // SDL orders the main row 1..9 then 0, so one range covers all ten and index 9 is the 0 key.
  // Scan codes run on from 0x02: '1' gets 0x02, '0' gets 0x0B.
  if (sdlScancode >= SDL_SCANCODE_1 && sdlScancode <= SDL_SCANCODE_0) {
    int32_t index = sdlScancode - SDL_SCANCODE_1;  // 1..9, then 0
    uint16_t vk = index == 9 ? '0' : static_cast<uint16_t>('1' + index);
    return {vk, static_cast<uint8_t>(0x02 + index), false};
  }
  if (sdlScancode >= SDL_SCANCODE_F1 && sdlScancode <= SDL_SCANCODE_F12) {
    int32_t index = sdlScancode - SDL_SCANCODE_F1;
    return {static_cast<uint16_t>(VK_F1 + index), FunctionScan[index], false};
  }
  // The virtual keys continue past VK_F1 + 11 and the scan codes count up from 0x64: F13 gives
  // VK_F1 + 12 with 0x64, and F24 gives VK_F1 + 23 with 0x6F.
  if (sdlScancode >= SDL_SCANCODE_F13 && sdlScancode <= SDL_SCANCODE_F24) {
    int32_t index = sdlScancode - SDL_SCANCODE_F13;
    return {static_cast<uint16_t>(VK_F1 + 12 + index), static_cast<uint8_t>(0x64 + index), false};
  }
  int32_t digit = 0;
  if (IsKeypadDigitScancode(sdlScancode, digit)) {
    // Digit 0 selects Keypad[9] and digit 7 selects Keypad[6]. Extended stays false: the separate
    // navigation keys in Keys carry the same scan codes with Extended set, so with Num Lock off
    // the two kinds differ only by that flag.
    const TKeypadEntry& entry = Keypad[digit == 0 ? 9 : digit - 1];
    return {numLock ? entry.NumLockOn : entry.NumLockOff, entry.ScanCode, false};
  }
  // The point follows the same rule: VK_DECIMAL with Num Lock and VK_DELETE without, both with the
  // Delete key's scan code left unextended.
  if (sdlScancode == SDL_SCANCODE_KP_PERIOD) return {numLock ? VK_DECIMAL : VK_DELETE, 0x53, false};
  // A linear search where the first match wins. A code found neither here nor in the ranges above
  // ends at the empty THostKey.
  for (const TKeyEntry& entry : Keys)
    if (entry.Scancode == sdlScancode) return {entry.VirtualKey, entry.ScanCode, entry.Extended};
  return {};
}
