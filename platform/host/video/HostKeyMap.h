// Physical keys (SDL scan codes) as the system's keyboard messages name them:
// virtual-key code, PC scan code and the extended-key flag of the lParam.
#pragma once

#include <cstdint>

struct THostKey {
  uint16_t VirtualKey = 0;  // 0: a key the system has no code for
  uint8_t ScanCode = 0;
  bool Extended = false;
};

// The key at an SDL scan code. Keypad digits and the keypad point give their
// navigation keys when Num Lock is off, as on the system's keyboards.
THostKey HostKeyOfScancode(int32_t sdlScancode, bool numLock);
// True for the keypad digit keys; digit gets 0..9.
bool IsKeypadDigitScancode(int32_t sdlScancode, int32_t& digit);
