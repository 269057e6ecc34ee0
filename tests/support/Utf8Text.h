// Texts and failure messages as UTF-8, the form the tests compare and print.
#pragma once

#include <functional>
#include <string>

#include "core/sxExceptions.h"
#include "core/sxTypes.h"

inline std::string Utf8(const UnicodeString& text) { return UnicodeToStdUtf8(text); }

inline std::string MessageOf(const Exception& e) { return UnicodeToStdUtf8(e.Message); }

// The message of the failure the action throws; empty when it throws none.
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return UnicodeToStdUtf8(e.Message);
  }
  return "";
}
