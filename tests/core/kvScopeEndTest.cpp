#include "core/kvScopeEnd.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The scope is left by its end, by a return and by an exception: each
// way puts the value back once, and the scope sees the value it set.
TEST(kvScopeEnd, PutsTheValueBackHoweverTheScopeIsLeft) {
  enum class TLeave { End, Return, Throw };
  for (TLeave leave : {TLeave::End, TLeave::Return, TLeave::Throw}) {
    std::string value = "before";
    int actions = 0;
    std::string seen;
    auto scope = [&] {
      auto back = RestoreAtEnd(value, "inside");
      TAtScopeEnd counted([&] { ++actions; });
      seen = value;
      if (leave == TLeave::Return) return;
      if (leave == TLeave::Throw) throw std::runtime_error("left");
      value = "changed later";
    };
    if (leave == TLeave::Throw)
      EXPECT_THROW(scope(), std::runtime_error);
    else
      scope();
    EXPECT_EQ(seen, "inside") << int(leave);
    EXPECT_EQ(value, "before") << int(leave);
    EXPECT_EQ(actions, 1) << int(leave);
  }
}

// Only saved, the value may change inside and still comes back; nested
// scopes unwind innermost first.
TEST(kvScopeEnd, NestedScopesUnwindInnermostFirst) {
  int value = 1;
  {
    auto outer = RestoreAtEnd(value);
    value = 2;
    {
      auto inner = RestoreAtEnd(value, 3);
      EXPECT_EQ(value, 3);
    }
    EXPECT_EQ(value, 2);
  }
  EXPECT_EQ(value, 1);
}

}  // namespace
