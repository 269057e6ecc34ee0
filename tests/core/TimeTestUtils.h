// Dates and times for the tests.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// Each part is narrowed to uint16_t with no range check, so a month of 13 passes through unchanged
// and a negative value wraps.
inline TSystemTime Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  TSystemTime t;
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  t.wMilliseconds = static_cast<uint16_t>(ms);
  return t;
}
