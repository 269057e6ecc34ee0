/*
 * Tests TThreadEventList, a queue that any thread may Post to (the list takes the data's reference
 * and frees it) or Send to (the sender blocks until the owner has handled the message, and the
 * data stays the sender's). The owner drains the queue with ProcessMessages, running InvokeHook
 * and then the handlers added for the event id. TEventData counts its disposals, so a test can
 * tell what the list freed. TWatchedList signals an event when a send is queued, which lets a test
 * order a post after a waiting send.
 */
#include "core/kvThreadEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Data that counts its disposal.
class TEventData : public TRefObject {
 public:
  // Two-phase construction: New forwards its arguments here after allocation.
  void Create(std::string name, std::atomic<int>* freed = nullptr) {
    TRefObject::Create();
    Name = std::move(name);
    Freed = freed;
  }
  std::string Name;
  std::atomic<int>* Freed = nullptr;

 protected:
  // Counts before the base disposal, while the object is still whole.
  void Dispose() override {
    if (Freed) ++*Freed;
    TRefObject::Dispose();
  }
};

std::string NameOf(TRefObject* data) { return data ? static_cast<TEventData*>(data)->Name : "-"; }

// Tells when a sent message is queued.
class TWatchedList : public TThreadEventList {
 public:
  void Create() {
    TThreadEventList::Create();
    SendQueued = New<TEvent>();
  }
  // Only sends signal, so a test can wait for a blocked sender's message to be in the queue.
  void Queued(bool sent) override {
    if (sent) SendQueued->Signal();
  }
  TRef<TEvent> SendQueued;
};

class TSink {
 public:
  void OnEvent(TRefObject* sender, int32_t eventId, TRefObject* data) {
    LastSender = sender;
    Log.push_back("handler " + std::to_string(eventId) + " " + NameOf(data));
    // Throws for the chosen data only, so exactly one handler call fails.
    if (FailOn == data) throw EThreadError();
  }
  std::vector<std::string> Log;
  TRefObject* LastSender = nullptr;
  TRefObject* FailOn = nullptr;
};

TEST(kvThreadEventListTest, PostsAndSendsKeepTheirOrderThroughHookAndHandlers) {
  TRef<TWatchedList> list = New<TWatchedList>();
  TSink sink;
  list->AddHandler(1, MakeEventListHandler<&TSink::OnEvent>(&sink));
  list->AddHandler(2, MakeEventListHandler<&TSink::OnEvent>(&sink));
  list->InvokeHook = [&](TRefObject* sender, int32_t eventId, TRefObject* data, bool& handled) {
    EXPECT_EQ(sender, list.get());
    sink.Log.push_back("hook " + std::to_string(eventId) + " " + NameOf(data));
    handled = eventId == 2;  // the handlers of 2 never run
  };
  std::atomic<int> freed{0};
  // Detach hands the only reference to the list, which frees it after dispatch.
  list->Post(1, New<TEventData>("a", &freed).Detach());
  list->Post(2, New<TEventData>("b", &freed).Detach());
  TRef<TEventData> sent = New<TEventData>("s", &freed);
  std::thread sender([&] { list->Send(1, sent.get()); });
  // Waiting until the send is queued makes "c" follow "s". The log then shows one FIFO order
  // across posts and sends.
  ASSERT_TRUE(list->SendQueued->WaitFor(10000));
  list->Post(1, New<TEventData>("c", &freed).Detach());
  list->ProcessMessages();
  sender.join();
  EXPECT_EQ(sink.Log, (std::vector<std::string>{"hook 1 a", "handler 1 a", "hook 2 b", "hook 1 s", "handler 1 s",
                                                "hook 1 c", "handler 1 c"}));
  EXPECT_EQ(sink.LastSender, list.get());
  EXPECT_EQ(freed, 3);  // the posted data; the sent stays the sender's
  // Back to the caller's single reference: the list released whatever it took for the send.
  EXPECT_EQ(sent->GetRefCount(), 1);
  TMessageItem* none = nullptr;
  // Every message was taken, so the queue is empty.
  EXPECT_FALSE(list->TakeFirst(none));
}

TEST(kvThreadEventListTest, CloseDropsWhatWaitsAndEverythingAfter) {
  TRef<TWatchedList> list = New<TWatchedList>();
  TSink sink;
  list->AddHandler(1, MakeEventListHandler<&TSink::OnEvent>(&sink));
  std::atomic<int> freed{0};
  list->Post(1, New<TEventData>("a", &freed).Detach());
  TRef<TEventData> sent = New<TEventData>("s", &freed);
  std::thread sender([&] { list->Send(1, sent.get()); });
  ASSERT_TRUE(list->SendQueued->WaitFor(10000));
  // Close frees waiting posted data and releases the blocked sender without running its handlers.
  list->Close();
  sender.join();  // let go by Close
  EXPECT_TRUE(list->IsClosed());
  EXPECT_EQ(freed, 1);  // a, not the sent data
  EXPECT_EQ(sent->GetRefCount(), 1);

  list->Post(1, New<TEventData>("late", &freed).Detach());
  EXPECT_EQ(freed, 2);  // freed at once
  list->Send(1, sent.get());  // returns at once, the data stays the caller's
  EXPECT_EQ(sent->GetRefCount(), 1);
  list->ProcessMessages();
  list->Close();  // once only
  EXPECT_TRUE(sink.Log.empty());

  // Disposal closes too.
  TRef<TThreadEventList> other = New<TThreadEventList>();
  other->Post(1, New<TEventData>("x", &freed).Detach());
  // Dropping the last reference disposes the list, which frees "x" still in its queue.
  other.reset();
  EXPECT_EQ(freed, 3);
}

TEST(kvThreadEventListTest, FailingHandlerLetsItsSenderGo) {
  TRef<TWatchedList> list = New<TWatchedList>();
  TSink sink;
  list->AddHandler(1, MakeEventListHandler<&TSink::OnEvent>(&sink));
  TRef<TEventData> sent = New<TEventData>("s");
  sink.FailOn = sent.get();
  std::thread sender([&] { list->Send(1, sent.get()); });
  ASSERT_TRUE(list->SendQueued->WaitFor(10000));
  list->Post(1, New<TEventData>("after").Detach());
  // The handler's exception leaves ProcessMessages only after the sender is released. "after"
  // stays queued.
  EXPECT_THROW(list->ProcessMessages(), EThreadError);
  sender.join();
  list->ProcessMessages();  // the rest on the next call
  EXPECT_EQ(sink.Log, (std::vector<std::string>{"handler 1 s", "handler 1 after"}));
}

TEST(kvThreadEventListTest, ManyPostersOneDrainer) {
  TRef<TThreadEventList> list = New<TThreadEventList>();
  // Each poster uses its index as event id and numbers its data 0 to 499, so the hook can check
  // order per thread. Every hundredth message is a Send whose temporary TRef lives until Send
  // returns.
  constexpr int Threads = 4, Posts = 500;
  std::vector<int> next(Threads, 0);
  bool ordered = true;
  int received = 0;
  list->InvokeHook = [&](TRefObject*, int32_t eventId, TRefObject* data, bool& handled) {
    int sequence = std::stoi(NameOf(data));
    ordered = ordered && sequence == next[eventId];
    next[eventId] = sequence + 1;
    ++received;
    handled = true;
  };
  std::vector<std::thread> posters;
  for (int t = 0; t < Threads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < Posts; ++i) {
        if (i % 100 == 99)
          list->Send(t, TRef<TEventData>(New<TEventData>(std::to_string(i))).get());
        else
          list->Post(t, New<TEventData>(std::to_string(i)).Detach());
      }
    });
  // Draining must continue until all 2000 have arrived, because the senders block until the owner
  // handles their messages.
  while (received < Threads * Posts) {
    list->ProcessMessages();
    std::this_thread::yield();
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received, Threads * Posts);
}

// The owner sleeps between messages: every post and send wakes it (a lost
// wake-up would leave it waiting out its ten seconds), and so does the close.
TEST(kvThreadEventListTest, OwnerWaitingForMessagesWakesForEachPostSendAndTheClose) {
  TRef<TThreadEventList> list = New<TThreadEventList>();
  // With nothing queued, a zero timeout returns false at once.
  EXPECT_FALSE(list->WaitForMessage(0)) << "nothing waits";
  list->Post(1, nullptr);
  EXPECT_TRUE(list->WaitForMessage(INFINITE)) << "a message that waits already";
  int received = 0;
  list->InvokeHook = [&](TRefObject*, int32_t, TRefObject*, bool& handled) {
    ++received;
    handled = true;
  };
  list->ProcessMessages();
  EXPECT_FALSE(list->WaitForMessage(1)) << "the one message was taken";

  constexpr int Posts = 300;
  std::thread poster([&] {
    for (int i = 0; i < Posts; ++i) {
      if (i % 10 == 9)
        list->Send(1, nullptr);
      else
        list->Post(1, nullptr);
      if (i % 3 == 0) std::this_thread::yield();
    }
  });
  bool woken = true;
  // Posts + 1 also counts the single message handled above.
  while (woken && received < Posts + 1) {
    // A false result here means a post or send failed to wake the owner within ten seconds.
    woken = list->WaitForMessage(10000);
    list->ProcessMessages();
  }
  poster.join();
  EXPECT_TRUE(woken);
  EXPECT_EQ(received, Posts + 1);

  std::atomic<bool> closedSeen{false};
  // The owner is already asleep when Close runs 20 ms later, so only Close can wake it.
  std::thread owner([&] { closedSeen = list->WaitForMessage(10000) && list->IsClosed(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  list->Close();
  owner.join();
  EXPECT_TRUE(closedSeen);
  EXPECT_TRUE(list->WaitForMessage(INFINITE)) << "a closed list never holds its owner";
}

}  // namespace
