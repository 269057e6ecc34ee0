/*
 * Tests TPrivateHookManager, which numbers private messages and dispatches a message to hooks kept
 * per owner pointer. TTracer provides hook methods that append a name to a shared trace and can
 * run OnCall to change the message, set handled or edit the hook lists during dispatch. CallHooks
 * runs window hooks, newest first, and then the message hooks for the message's number; after
 * hooks run only through CallAfterHooks. Each test builds its own manager, so numbering and lists
 * start empty.
 */
#include "platform/win/winHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/AssertionText.h"

namespace {

// Hooks that write their name into a shared trace.
class TTracer {
 public:
  TTracer(std::vector<std::string>* trace, std::string name) : Trace(trace), Name(std::move(name)) {}

  // OnCall is optional and runs after the name is recorded.
  void Hook(HWND, TWndMessage& message, bool& handled) {
    Trace->push_back(Name);
    if (OnCall) OnCall(message, handled);
  }
  // A second method of the same class, so a hook added with OtherMethod is not matched by Method.
  void Other(HWND, TWndMessage&, bool&) { Trace->push_back(Name + "*"); }

  // The member function is bound as a template argument, together with this object.
  THookMethod Method() { return MakeHookMethod<&TTracer::Hook>(this); }
  THookMethod OtherMethod() { return MakeHookMethod<&TTracer::Other>(this); }

  std::vector<std::string>* Trace;
  std::string Name;
  std::function<void(TWndMessage&, bool&)> OnCall;
};

TEST(winHooks, PrivateMessagesAreNumberedFrom5120AndNamesAreStable) {
  TRef<TPrivateHookManager> manager = New<TPrivateHookManager>();
  EXPECT_EQ(manager->AllocMessage(), 5120u);
  EXPECT_EQ(manager->AllocMessage(), 5121u);
  // AllocMessage and RegisterMessage share one counter: 5120 and 5121 are allocated, "x" takes
  // 5122, "x" again returns 5122, "X" takes 5123, so the next allocation gives 5124.
  uint32_t named = manager->RegisterMessage(u"x");
  EXPECT_EQ(named, 5122u);
  EXPECT_EQ(manager->RegisterMessage(u"x"), named);
  EXPECT_NE(manager->RegisterMessage(u"X"), named);  // names are compared case-sensitively
  EXPECT_EQ(manager->AllocMessage(), 5124u);
  // The process-wide manager hands out numbers of its own from 5120 on.
  EXPECT_GE(HookManager()->AllocMessage(), TPrivateHookManager::FirstMessage);
}

TEST(winHooks, WindowHooksThenMessageHooksThenAfterHooks) {
  TRef<TPrivateHookManager> manager = New<TPrivateHookManager>();
  std::vector<std::string> trace;
  // owner and stranger serve only as keys, so the hook on stranger never runs for owner.
  int owner = 0, stranger = 0;
  TTracer first(&trace, "first"), second(&trace, "second"), forMessage(&trace, "message"),
      sameBucket(&trace, "bucket"), after(&trace, "after"), foreign(&trace, "foreign");
  manager->AddWindowHook(&owner, first.Method());
  manager->AddWindowHook(&owner, second.Method());
  manager->AddWindowHook(&stranger, foreign.Method());
  const uint32_t msg[] = {0x1400}, other[] = {0x1500};
  manager->HookMessages(&owner, msg, forMessage.Method());
  manager->HookMessages(&owner, other, sameBucket.Method());  // shares the bucket of 0x1400
  manager->AddAfterHook(&owner, after.Method());
  TWndMessage message{0x1400, 0, 0, 0};
  bool handled = false;
  // Handled does not stop the walk.
  second.OnCall = [](TWndMessage&, bool& h) { h = true; };
  // Only hooks for 0x1400 run among the message hooks, so "bucket" is absent from the trace.
  manager->CallHooks(&owner, 1, message, handled);
  manager->CallAfterHooks(&owner, 1, message);
  EXPECT_TRUE(handled);
  // second runs before first because it was added later; first still runs after second sets
  // handled, and after hooks run last through their own call.
  EXPECT_EQ(trace, (std::vector<std::string>{"second", "first", "message", "after"}));
}

TEST(winHooks, AHookMayRemoveItselfOrItsNeighbourDuringTheCall) {
  TRef<TPrivateHookManager> manager = New<TPrivateHookManager>();
  std::vector<std::string> trace;
  int owner = 0;
  TTracer a(&trace, "a"), b(&trace, "b"), c(&trace, "c"), late(&trace, "late");
  // Hooks added c, b, a run a, b, c. a removes itself and adds late, which does not run in this
  // pass; b removes c before c is reached. The next pass runs late first, then b.
  manager->AddWindowHook(&owner, c.OtherMethod());
  manager->AddWindowHook(&owner, b.Method());
  manager->AddWindowHook(&owner, a.Method());
  TPrivateHookManager* m = manager.get();
  a.OnCall = [&](TWndMessage&, bool&) {
    m->RemoveWindowHook(&owner, a.Method());
    m->AddWindowHook(&owner, late.Method());  // runs from the next message on
  };
  b.OnCall = [&](TWndMessage&, bool&) { m->RemoveWindowHook(&owner, c.OtherMethod()); };
  TWndMessage message{1, 0, 0, 0};
  bool handled = false;
  manager->CallHooks(&owner, 1, message, handled);
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));  // c went before its turn
  trace.clear();
  b.OnCall = nullptr;
  manager->CallHooks(&owner, 1, message, handled);
  EXPECT_EQ(trace, (std::vector<std::string>{"late", "b"}));
}

TEST(winHooks, AMessageHookSeesTheNumberAnEarlierHookChanged) {
  TRef<TPrivateHookManager> manager = New<TPrivateHookManager>();
  std::vector<std::string> trace;
  int owner = 0;
  TTracer rewrite(&trace, "rewrite"), one(&trace, "one"), two(&trace, "two");
  const uint32_t first[] = {0x1401}, second[] = {0x1501};
  manager->HookMessages(&owner, second, two.Method());
  manager->HookMessages(&owner, first, one.Method());
  // one rewrites the number to 0x1501, and two, hooked for 0x1501, runs next, so the lookup uses
  // the changed number.
  one.OnCall = [](TWndMessage& message, bool&) { message.Msg = 0x1501; };
  TWndMessage message{0x1401, 0, 0, 0};
  bool handled = false;
  manager->CallHooks(&owner, 1, message, handled);
  EXPECT_EQ(trace, (std::vector<std::string>{"one", "two"}));
}

TEST(winHooks, RemovingWhatIsNotThereIsAConsistencyFailure) {
  TRef<TPrivateHookManager> manager = New<TPrivateHookManager>();
  std::vector<std::string> trace;
  int owner = 0;
  TTracer hook(&trace, "hook");
  const uint32_t msg[] = {5};
  // AssertionText captures the failure text; each kind of removal has its own message.
  EXPECT_EQ(AssertionText([&] { manager->RemoveWindowHook(&owner, hook.Method()); }),
            "Assertion failed (winHooks, line 382)");
  EXPECT_EQ(AssertionText([&] { manager->UnhookMessages(&owner, msg, hook.Method()); }),
            "UnHook error (winHooks, line 262)");
  EXPECT_EQ(AssertionText([&] { manager->RemoveAfterHook(&owner, hook.Method()); }),
            "Assertion failed (winHooks, line 461)");
  // The method's object is not compared, its code is.
  TTracer twin(&trace, "twin");
  // twin's Method has the same code as hook's on another object, and unhooking with it succeeds
  // with no failure text.
  manager->HookMessages(&owner, msg, hook.Method());
  EXPECT_EQ(AssertionText([&] { manager->UnhookMessages(&owner, msg, twin.Method()); }), "");
}

}  // namespace
