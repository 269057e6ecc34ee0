#include "platform/host/HostUnits.h"

#include <gtest/gtest.h>

#include "core/ProcessAPI.h"
#include "core/ShellAPI.h"
#include "core/SystemInfoAPI.h"
#include "core/sxExceptions.h"
#include "core/sxSysInfo.h"
#include "core/winFileAPI.h"

namespace {

// The base units install one implementation of each contract of the core;
// the core's stand-ins would answer "unknown" instead.
TEST(HostUnits, BaseUnitsInstallEveryContract) {
  EXPECT_NE(FileAPIClass, nullptr);
  EXPECT_NE(ProcessAPIClass, nullptr);
  EXPECT_NE(SystemInfoAPIClass, nullptr);
  EXPECT_NE(ShellAPIClass, nullptr);
  EXPECT_NE(ProcessAPI().CurrentThreadId(), 0);
  SetLastError(0);
  EXPECT_FALSE(ProcessAPI().SetPriorityClass(0x1234));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  TOSVersionInfoA version;
  EXPECT_TRUE(SystemInfoAPI().GetVersionEx(version));
  EXPECT_EQ(version.dwMajorVersion, 10u);
}

}  // namespace
