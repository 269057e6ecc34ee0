#include "platform/host/HostPriority.h"

#include <gtest/gtest.h>

#include "core/ProcessAPI.h"
#include "core/sxExceptions.h"

namespace {

TEST(HostPriorityTest, ClassesMapToNiceValues) {
  struct Case {
    uint32_t Class;
    int32_t Nice;
  } cases[] = {{IDLE_PRIORITY_CLASS, 19},         {BELOW_NORMAL_PRIORITY_CLASS, 5}, {NORMAL_PRIORITY_CLASS, 0},
               {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {HIGH_PRIORITY_CLASS, -10},       {REALTIME_PRIORITY_CLASS, -20},
               {0x1234, UnknownPriorityClass}};
  for (const Case& c : cases) EXPECT_EQ(NiceOfPriorityClass(c.Class), c.Nice) << c.Class;
}

TEST(HostPriorityTest, NormalClassIsAlwaysAllowedAndUnknownOnesAreRefused) {
  EXPECT_TRUE(ProcessAPI().SetPriorityClass(NORMAL_PRIORITY_CLASS));
  SetLastError(0);
  EXPECT_FALSE(SetProcessPriorityClass(0x1234));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
