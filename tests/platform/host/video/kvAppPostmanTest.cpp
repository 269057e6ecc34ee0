#include "platform/win/kvAppPostman.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/winApplication.h"
#include "platform/win/winWindowSystem.h"
#include "tests/support/AssertionText.h"

namespace {

class TValue : public TRefObject {
 public:
  void Create(int32_t number, std::atomic<int>* freed) {
    TRefObject::Create();
    Number = number;
    Freed = freed;
  }
  int32_t Number = 0;

 protected:
  void Dispose() override {
    if (Freed) ++*Freed;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* Freed = nullptr;
};

class kvAppPostman : public ::testing::Test {
 protected:
  void SetUp() override {
    App = New<TWinApplication>();
    App->Initialize();
  }
  void TearDown() override {
    if (!App->IsClosing()) {
      App->Invoke(App.get(), 0, nullptr);  // as the end of Run does
      App->Shutdown();
    }
    App.reset();
    // A test that ended the loop left the quit its pump had put back: the
    // next test's loop would end on it at once.
    TMsg msg;
    while (WindowSystem().PeekMessage(msg, 0, 0, 0, true)) {
    }
  }
  // Runs the loop until the main thread has handled count deliveries.
  void RunUntil(const int& delivered, int count) {
    while (delivered < count) App->ProcessMessages();
  }

  TRef<TWinApplication> App;
  std::atomic<int> Freed{0};
};

TEST_F(kvAppPostman, TwoBoxesKeepThePostingOrder) {
  std::vector<std::pair<char, int32_t>> received;
  int delivered = 0;
  auto receiverOf = [&](char box) {
    return [&, box](int32_t id, TRefObject*&) {
      received.push_back({box, id});
      ++delivered;
    };
  };
  TRef<TAppPostBox> a = AppPostman()->CreateBox(receiverOf('a'));
  TRef<TAppPostBox> b = AppPostman()->CreateBox(receiverOf('b'));
  std::thread worker([&] {
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(a->Post(i * 2, nullptr));
      EXPECT_TRUE(b->Post(i * 2 + 1, nullptr));
    }
  });
  worker.join();
  RunUntil(delivered, 8);
  std::vector<std::pair<char, int32_t>> expected;
  for (int32_t i = 0; i < 8; ++i) expected.push_back({i % 2 ? 'b' : 'a', i});
  EXPECT_EQ(received, expected);
  EXPECT_EQ(AppPostman()->PendingCount(), 0u);
}

TEST_F(kvAppPostman, WhoFreesTheValue) {
  int delivered = 0;
  TRef<TValue> kept;
  TRef<TAppPostBox> box = AppPostman()->CreateBox([&](int32_t id, TRefObject*& value) {
    ++delivered;
    if (id == 1) kept = TRef<TValue>::Adopt(static_cast<TValue*>(std::exchange(value, nullptr)));  // taken
  });
  box->Post(1, New<TValue>(1, &Freed).Detach());
  box->Post(2, New<TValue>(2, &Freed).Detach());
  RunUntil(delivered, 2);
  EXPECT_EQ(Freed, 1);  // the one left with its message went with it
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Number, 1);
  kept.reset();
  EXPECT_EQ(Freed, 2);

  // A closed box refuses: the caller keeps its value, PostObject frees it.
  box->Close();
  TRef<TValue> mine = New<TValue>(3, &Freed);
  EXPECT_FALSE(box->Post(3, mine.get()));
  EXPECT_EQ(mine->GetRefCount(), 1);
  box->PostObject(4, New<TValue>(4, &Freed).Detach());
  EXPECT_EQ(Freed, 3);
}

TEST_F(kvAppPostman, SendFromAWorkerReturnsAfterDelivery) {
  int delivered = 0;
  std::atomic<bool> returned{false};
  bool deliveredFirst = false;
  TRef<TAppPostBox> box = AppPostman()->CreateBox([&](int32_t, TRefObject*&) {
    deliveredFirst = !returned;
    ++delivered;
  });
  EXPECT_TRUE(box->SendChecked(5, nullptr));  // on the main thread: at once
  EXPECT_EQ(delivered, 1);
  std::atomic<bool> handled{false};
  std::thread worker([&] {
    handled = box->SendChecked(6, New<TValue>(6, &Freed).Detach());
    returned = true;
  });
  RunUntil(delivered, 2);
  worker.join();
  EXPECT_TRUE(handled);
  EXPECT_TRUE(deliveredFirst);
  EXPECT_EQ(Freed, 1);  // the message's value went with it
  // To a closed box: delivered to nobody, still handled, value released.
  box->Close();
  EXPECT_TRUE(box->SendChecked(7, New<TValue>(7, &Freed).Detach()));
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(Freed, 2);
}

TEST_F(kvAppPostman, NoRunningApplicationRefusesBoth) {
  TRef<TAppPostBox> box = AppPostman()->CreateBox([](int32_t, TRefObject*&) {});
  App->Terminate();
  App->ProcessMessages();  // the loop saw its quit
  TRef<TValue> mine = New<TValue>(1, &Freed);
  EXPECT_FALSE(box->Post(1, mine.get()));
  EXPECT_EQ(mine->GetRefCount(), 1);
  EXPECT_FALSE(box->SendChecked(2, New<TValue>(2, &Freed).Detach()));
  EXPECT_EQ(Freed, 1);
}

TEST_F(kvAppPostman, NotifiersBracketEveryDeliveryAlsoAFailingOne) {
  std::vector<int32_t> states;
  TRef<TPostmanEventNotifier> notifier =
      New<TPostmanEventNotifier>(AppPostman(), [&](int32_t state, intptr_t) { states.push_back(state); });
  int delivered = 0;
  TRef<TAppPostBox> box = AppPostman()->CreateBox([&](int32_t id, TRefObject*&) {
    ++delivered;
    if (id == 2) throw Exception(u"receiver failed");
  });
  box->Post(1, nullptr);
  box->Post(2, nullptr);
  RunUntil(delivered, 2);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 2, 1, 2}));
  EXPECT_EQ(AssertionText([] { New<TPostmanEventNotifier>(nullptr); }), "Assertion failed (kvAppPostman, line 302)");
}

TEST_F(kvAppPostman, PostsDroppedAtShutdownLeaveNothingPending) {
  TRef<TAppPostBox> box = AppPostman()->CreateBox([](int32_t, TRefObject*&) {});
  App->Terminate();
  App->Run();  // closed: the application refuses wake-ups
  // The loop has ended: the box refuses before anything is queued.
  EXPECT_FALSE(box->Post(1, nullptr));
  EXPECT_EQ(AppPostman()->PendingCount(), 0u);
}

// A worker that posts its results, as the slide loader does.
class TCountingMonitor : public TAppPostMonitor {
 public:
  void Execute() override {
    for (int32_t i = 1; i <= 3; ++i) Box->PostObject(i, nullptr);
  }
  void PostCallback(int32_t id, TRefObject*&) override { Received.push_back(id); }
  std::vector<int32_t> Received;
};

TEST_F(kvAppPostman, AMonitorsResultsArriveOnTheMainThread) {
  TRef<TCountingMonitor> monitor = New<TCountingMonitor>(true);
  while (monitor->Received.size() < 3) App->ProcessMessages();
  EXPECT_EQ(monitor->Received, (std::vector<int32_t>{1, 2, 3}));
  monitor->Terminate();
  EXPECT_TRUE(monitor->Box->IsClosed());
  monitor->WaitFinished();
}

}  // namespace
