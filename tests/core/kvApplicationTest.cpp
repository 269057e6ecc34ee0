#include "core/kvApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/AssertionText.h"

namespace {

// The platform side, as small as a test needs: wake-ups are dispatched by
// the test thread with DispatchAll.
class TTestApplication : public TApplication {
 public:
  bool WakeOwner(int32_t) override { return true; }
  void Shutdown() override { DispatchAllPosted(); }
  bool GetTerminated() override { return Terminated; }
  UnicodeString GetTitle() override { return Title; }
  void SetTitle(const UnicodeString& title) override { Title = title; }
  void Initialize() override {}
  void Run() override {}
  void ProcessMessages() override { DispatchAllPosted(); }
  void AddWaiter(TRefObject*) override {}
  void RemoveWaiter(TRefObject*) override {}
  // Reaches the call handler through another id as well.
  void AddCallHandlerUnder(int32_t eventId) { AddHandler(eventId, CallHandler()); }

  UnicodeString Title;
};

class TOwned : public TRefObject {
 public:
  void Create(std::atomic<int>* freed) {
    TRefObject::Create();
    Freed = freed;
  }

 protected:
  void Dispose() override {
    ++*Freed;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* Freed = nullptr;
};

TEST(kvApplicationTest, OneApplicationAtATime) {
  EXPECT_EQ(PresentIntervalMode, 1);  // set by the unit's start
  EXPECT_EQ(Application, nullptr);
  TRef<TTestApplication> app = New<TTestApplication>();
  EXPECT_EQ(Application, app.get());
  EXPECT_EQ(app->GetCallEventId(), 1);
  EXPECT_EQ(AssertionText([] { New<TTestApplication>(); }), "Assertion failed (kvApplication, line 86)");
  EXPECT_EQ(Application, app.get());  // the failed one leaves it alone
  app.reset();
  EXPECT_EQ(Application, nullptr);
}

TEST(kvApplicationTest, TerminateNotifiesOnce) {
  TRef<TTestApplication> app = New<TTestApplication>();
  int notified = 0;
  app->OnTerminate = [&](TApplication* sender) {
    EXPECT_EQ(sender, app.get());
    ++notified;
  };
  EXPECT_FALSE(app->GetTerminated());
  app->Terminate();
  app->Terminate();
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(app->GetTerminated());
}

TEST(kvApplicationTest, CallHandlesRunOnTheMainThread) {
  TRef<TTestApplication> app = New<TTestApplication>();
  std::atomic<int> freed{0};
  int calls = 0;
  bool onMain = false;
  int arg = 0;
  // Posted from a worker with two references: the queue's and the call's.
  std::thread poster([&] {
    TRef<TCallHandle> call = New<TCallHandle>();
    call->Proc = [&](void* a, uint32_t value, TRefObject* owned) {
      EXPECT_EQ(a, &arg);
      EXPECT_EQ(value, 42u);
      EXPECT_NE(owned, nullptr);
      onMain = IsMainThread();
      ++calls;
    };
    call->Arg = &arg;
    call->Value = 42;
    call->Owned = New<TOwned>(&freed);
    call->AddRef();
    app->Post(app->GetCallEventId(), call.Detach());
  });
  poster.join();
  app->ProcessMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(freed, 1);  // the handle went, and what it owned with it

  // A call given up before dispatch (only the queue's reference) is skipped.
  TRef<TCallHandle> cancelled = New<TCallHandle>();
  cancelled->Proc = [&](void*, uint32_t, TRefObject*) { ++calls; };
  cancelled->Owned = New<TOwned>(&freed);
  app->Post(app->GetCallEventId(), cancelled.Detach());
  app->ProcessMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(freed, 2);
}

TEST(kvApplicationTest, CallHandlerChecksWhatReachesIt) {
  TRef<TTestApplication> app = New<TTestApplication>();
  TRef<TCallHandle> call = New<TCallHandle>();
  TRef<TEventList> list = New<TEventList>(16, 1);
  int32_t id = app->GetCallEventId();
  EXPECT_EQ(AssertionText([&] { app->Invoke(list.get(), id, call.get()); }),
            "Assertion failed (kvApplication, line 111)");
  app->AddCallHandlerUnder(77);
  EXPECT_EQ(AssertionText([&] { app->Invoke(app.get(), 77, call.get()); }),
            "Assertion failed (kvApplication, line 112)");
  EXPECT_EQ(AssertionText([&] { app->Invoke(app.get(), id, list.get()); }),
            "Assertion failed (kvApplication, line 113)");
}

}  // namespace
