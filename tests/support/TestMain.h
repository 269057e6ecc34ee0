// Shared main of the test programs: units start before the tests and end
// after them, as in the program. The platform's base units (file-system
// API, environment) always start first: core units use them when they
// start.
#pragma once

#include <gtest/gtest.h>

#include "core/SysObj.h"
#include "core/Units.h"
#include "platform/host/HostUnits.h"

#define OSTREL_TEST_MAIN(...)                       \
  int main(int argc, char** argv) {                 \
    ::testing::InitGoogleTest(&argc, argv);         \
    SkipLeakReport = true;                          \
    InitializeUnits({HostBaseUnits(), __VA_ARGS__}); \
    int result = RUN_ALL_TESTS();                   \
    FinalizeUnits();                                \
    return result;                                  \
  }
