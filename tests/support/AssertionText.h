// The text of the assertion failure a call raises, for tests that check the
// exact message.
#pragma once

#include <string>

#include "core/sxExceptions.h"

// Empty when the call raises no assertion failure.
template <class TCall>
std::string AssertionText(TCall&& call) {
  try {
    call();
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
  return {};
}
