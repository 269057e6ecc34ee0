/*
 * Turns window messages into the form's input callbacks. Mouse messages become a button, a kind
 * and signed client coordinates. Wheel messages add their delta to one file-wide remainder and
 * hand on whole notches. Key messages update the caller's TKeyDecodeState, which remembers whether
 * the last press was suppressed and assembles Alt plus keypad codes that the Alt release turns
 * into a character. Bytes become characters through the keyboard's ANSI page or a code page 437
 * table, and the registered wheel message is only recognised after RegisterWheelMessage.
 */
#include "platform/win/winFormInput.h"

#include "core/kvUTF8.h"
#include "platform/win/kvInputTypes.h"

namespace {
// Holds WM_MOUSEWHEEL until RegisterWheelMessage stores a registered number; decoding accepts
// both.
uint32_t WheelMessage = WM_MOUSEWHEEL;
int32_t Remainder = 0;

// Code page 437 above 0x7F, and 0x7F itself as its glyph.
constexpr char16_t Oem437High[129] = {
    0x2302,                                                                                          // 0x7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,  // 0x80
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x8C
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,  // 0x98
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA4
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,  // 0xB0
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xBC
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,  // 0xC8
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD4
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,  // 0xE0
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xEC
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,                                  // 0xF8
};

// The glyphs code page 437 shows for the control codes 1..31.
constexpr char16_t ControlGlyphs[32] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// The keypad digit of a virtual key, with Num Lock on or off; -1 for others.
int32_t KeypadDigit(uint16_t key) {
  // Keypad keys and the navigation keys in the same place give the same digit, so VK_NUMPAD7 and
  // VK_HOME both give 7.
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) return key - VK_NUMPAD0;
  switch (key) {
    case VK_INSERT: return 0;
    case VK_END: return 1;
    case VK_DOWN: return 2;
    case VK_NEXT: return 3;
    case VK_LEFT: return 4;
    case VK_CLEAR: return 5;
    case VK_RIGHT: return 6;
    case VK_HOME: return 7;
    case VK_UP: return 8;
    case VK_PRIOR: return 9;
    default: return -1;
  }
}
}  // namespace

uint32_t WheelRollMessage() { return WheelMessage; }

void RegisterWheelMessage() {
  if (TWindowSystem* system = WindowSystemClass) {
    uint32_t msg = system->RegisterWindowMessage(u"MSWHEEL_ROLLMSG");
    // A zero answer keeps the previous number.
    if (msg) WheelMessage = msg;
  }
}

int32_t& WheelRemainder() { return Remainder; }

bool DecodeMouseMessage(const TWndMessage& message, const TMouseMethod& method) {
  int32_t button = 0, kind = 0;
  switch (message.Msg) {
    case WM_MOUSEMOVE: break;
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
      button = 1;
      // The down, up and double-click messages are consecutive, so kind is 1, 2 or 3, while a move
      // keeps button and kind at 0.
      kind = static_cast<int32_t>(message.Msg - WM_LBUTTONDOWN) + 1;
      break;
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
      button = 4;
      kind = static_cast<int32_t>(message.Msg - WM_RBUTTONDOWN) + 1;
      break;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
      button = 5;
      kind = static_cast<int32_t>(message.Msg - WM_MBUTTONDOWN) + 1;
      break;
    default: return false;
  }
  uint32_t shift = MouseKeysToShiftState(static_cast<uint32_t>(message.WParam));
  // Signed halves keep positions left of or above the window negative.
  int32_t x = LowWordSigned(message.LParam), y = HighWordSigned(message.LParam);
  // Every double click is also a press.
  if (kind == 3) method(shift, x, y, button, 1);
  method(shift, x, y, button, kind);
  return true;
}

bool DecodeWheelMessage(HWND wnd, const TWndMessage& message, const TWheelMethod& method) {
  if (message.Msg != WM_MOUSEWHEEL && message.Msg != WheelMessage) return false;
  // The wheel's position comes in screen coordinates and is made client-relative when a window is
  // given.
  TPoint point{LowWordSigned(message.LParam), HighWordSigned(message.LParam)};
  if (wnd && WindowSystemClass) WindowSystemClass->ScreenToClient(wnd, point);
  Remainder += HighWordSigned(static_cast<intptr_t>(message.WParam));
  // Starting from a remainder of 50, a delta of 150 makes 200, giving one notch with 80 kept; from
  // 0, a delta of -130 gives -1 notch with -10 kept.
  if (Remainder >= WHEEL_DELTA || Remainder <= -WHEEL_DELTA) {
    int32_t notches = Remainder / WHEEL_DELTA;  // toward zero; the rest keeps its sign
    Remainder %= WHEEL_DELTA;
    method(MouseKeysToShiftState(LowWord(message.WParam)), point.X, point.Y, notches);
  }
  return true;
}

bool DecodeKeyMessage(const TWndMessage& message, const TKeyMethod& method, TKeyDecodeState& state, bool unicode) {
  uint32_t shift = KeyDataToShiftState(message.LParam);
  // True when the key survived the subscribers.
  auto deliver = [&](uint16_t key, int32_t kind) {
    method(shift, key, kind);
    state.LastKind = kind;
    state.LastSuppressed = key == 0;
    return key != 0;
  };
  switch (message.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      uint16_t key = LowWord(message.WParam);
      // Alt codes are tracked only for presses that survived and only with Alt as the sole
      // modifier.
      if (deliver(key, 1) && shift == ssAlt) {
        int32_t digit = KeypadDigit(key);
        if (key == VK_MENU) {
          state.Mode = 1;
          state.Code = 0;
        } else if (digit >= 0) {
          // The code cannot grow past what a character needs.
          if (state.Code < 100000) state.Code = state.Code * 10 + digit;
          // After Alt starts a code, the first digit fixes the mode: digits 0, 2, 3, 3 give Code
          // 233 in mode 2, and digits 1, 3, 0 give Code 130 in mode 3.
          if (state.Mode == 1) state.Mode = digit == 0 ? 2 : 3;
        } else {
          state.Mode = 0;
        }
      }
      return true;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      // Releases set LastKind to 0, so a later character is not taken for the character of a
      // suppressed press.
      deliver(LowWord(message.WParam), 0);
      return true;
    case WM_CHAR:
    case WM_SYSCHAR: {
      uint32_t data = static_cast<uint32_t>(message.LParam);
      if (((data >> 16) & 0xFF) == 0x38 && (data & KF_UP_BIT)) {
        // The end of an Alt code: its own character is never handed on.
        if (state.Mode == 2 || state.Mode == 3) {
          // Mode 2 reads the code through the ANSI page and mode 3 through the OEM page.
          char16_t c = AltCodeToChar(state.Code, state.Mode == 2);
          if (c > 31) deliver(c, 2);
        }
        // The mode goes back to idle here even when no code was typed.
        state.Mode = 0;
        return true;
      }
      // A Unicode window may pack the character in the high word, marked by 0xFF in the low word.
      bool packed = unicode && LowWord(message.WParam) == 0xFF && HighWord(message.WParam) != 0;
      // The character of a key press a subscriber suppressed.
      if (state.LastKind == 1 && state.LastSuppressed && !packed) return true;
      char16_t c = 0;
      if (unicode)
        c = packed ? HighWord(message.WParam) : LowWord(message.WParam);
      else
        c = ByteToWideChar(LowWord(message.WParam), KeyboardAnsiCodePage());
      deliver(c, 2);
      return true;
    }
    default: return false;
  }
}

uint32_t KeyboardAnsiCodePage() { return AnsiCodePage; }

char16_t ByteToWideChar(uint32_t code, uint32_t codePage) {
  // Codes of 256 and up are taken as characters already.
  if (code >= 256) return static_cast<char16_t>(code);
  if (codePage == CP_OEMCP || codePage == 437) {
    // Entry 0 is for 0x7F, so 0xFF reads the last of the 129 entries.
    if (code >= 0x7F) return Oem437High[code - 0x7F];
    if (code >= 1 && code < 32) return ControlGlyphs[code];
    return static_cast<char16_t>(code);
  }
  return AnsiCharToUnicode(static_cast<uint8_t>(code));
}

char16_t AltCodeToChar(int32_t code, bool ansi) {
  // Zero, negative codes and codes from 256 up give no character.
  if (code <= 0 || code >= 256) return 0;
  if (code <= 31) return ControlGlyphs[code];
  if (code == 32) return u' ';
  return ByteToWideChar(static_cast<uint32_t>(code), ansi ? KeyboardAnsiCodePage() : CP_OEMCP);
}
