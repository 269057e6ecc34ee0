/*
 * Checks that GetScreenSaverUtils creates a base service when none is installed, that the base
 * answers false to every request, and that installing a replacement releases the base.
 */
#include "core/kvScreenSaverUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(kvScreenSaverUtils, BaseAnswersFalseUntilReplaced) {
  // Share takes an extra reference to the installed service, so it survives the test and can be
  // put back at the end.
  TRef<TScreenSaverUtils> installed = TRef<TScreenSaverUtils>::Share(GetScreenSaverUtils());
  SetScreenSaverUtils(nullptr);
  TScreenSaverUtils* base = GetScreenSaverUtils();
  ASSERT_NE(base, nullptr);
  // A second call returns the same base object rather than creating a new one.
  EXPECT_EQ(GetScreenSaverUtils(), base);  // made once and kept
  EXPECT_FALSE(base->EnterScreenSaverMode());
  EXPECT_FALSE(base->SuspendScreenSaver());
  EXPECT_FALSE(base->ResumeScreenSaver());
  EXPECT_FALSE(base->IsAlreadyRunning());

  // This extra reference keeps the base alive, so its count can be read after it is replaced.
  TRef<TScreenSaverUtils> held = TRef<TScreenSaverUtils>::Share(base);
  TRef<TScreenSaverUtils> replacement = New<TScreenSaverUtils>();
  TScreenSaverUtils* raw = replacement.get();
  SetScreenSaverUtils(std::move(replacement));
  EXPECT_EQ(GetScreenSaverUtils(), raw);
  // A count of 1 means only held still refers to the base.
  EXPECT_EQ(held->GetRefCount(), 1);  // the service let go of the base
  SetScreenSaverUtils(installed);
}

}  // namespace
