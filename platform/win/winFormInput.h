// Decoding of window messages into the form's input events: mouse buttons
// and moves, wheel notches with their remainder, keys, characters and Alt
// codes. Plain functions over a message record, so any source of messages
// can drive them.
#pragma once

#include <functional>

#include "platform/win/winHooks.h"

// The keyboard decoding state of one window.
struct TKeyDecodeState {
  int32_t Code = 0;  // the decimal code typed with Alt held
  int32_t Mode = 0;  // 0 idle, 1 Alt alone, 2 code from 0 (ANSI), 3 other code (OEM)
  int32_t LastKind = 0;
  bool LastSuppressed = false;
};

using TMouseMethod = std::function<void(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind)>;
using TWheelMethod = std::function<void(uint32_t shift, int32_t x, int32_t y, int32_t notches)>;
using TKeyMethod = std::function<void(uint32_t shift, uint16_t& key, int32_t kind)>;

// True for the nine mouse button and move messages; a double click is
// handed on as a press, then as the double click.
bool DecodeMouseMessage(const TWndMessage& message, const TMouseMethod& method);
// True for the wheel messages; the method gets whole notches only, the
// rest waits in the process-wide remainder.
bool DecodeWheelMessage(HWND wnd, const TWndMessage& message, const TWheelMethod& method);
// True for the six key and character messages.
bool DecodeKeyMessage(const TWndMessage& message, const TKeyMethod& method, TKeyDecodeState& state, bool unicode);

// The code page of the keyboard's language: the ANSI page here.
uint32_t KeyboardAnsiCodePage();
// Codes below 256 through the code page (1252 or the OEM page 437, with
// the glyphs of the control codes); others unchanged.
char16_t ByteToWideChar(uint32_t code, uint32_t codePage);
// The character of an Alt code; 0 for none.
char16_t AltCodeToChar(int32_t code, bool ansi);

// The wheel message numbers: WM_MOUSEWHEEL and "MSWHEEL_ROLLMSG".
uint32_t WheelRollMessage();
void RegisterWheelMessage();
int32_t& WheelRemainder();

constexpr uint32_t CP_OEMCP = 1;
