/*
 * Tests an event list that keeps handler entries per integer id in buckets, and a posting layer
 * where threads post or send events to an owning application that dispatches them. The first tests
 * drive TEventList directly: id allocation and recycling, bucket count limits, oldest-first
 * handler order, and changes that handlers make while an invocation is running. The fixture tests
 * register one TRecorder handler with a fake application and check queuing, dispatch, parameter
 * release, sequence wrap-around, send against post, shutdown, observers and traffic from many
 * threads. TRecorder logs each call and can run an action; TParam counts disposals in a global
 * counter that SetUp resets.
 */
#include "core/kvEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeApplication.h"

namespace {

// A handler object that runs a function and records its calls.
class TRecorder {
 public:
  // Log is borrowed, not owned: it must outlive the recorder, since every call appends to it.
  explicit TRecorder(std::string name, std::vector<std::string>* log) : Name(std::move(name)), Log(log) {}
  // The arguments and the name are stored before Action runs, so they are recorded even when
  // Action throws.
  void OnEvent(TRefObject* sender, int32_t eventId, TRefObject* param) {
    LastSender = sender;
    LastParam = param;
    LastId = eventId;
    Log->push_back(Name);
    if (Action) Action();
  }
  // Each call builds a fresh handler value bound to this object and method; the removal tests rely
  // on a fresh value matching one added earlier.
  TEventListHandler Handler() { return MakeEventListHandler<&TRecorder::OnEvent>(this); }

  std::string Name;
  std::vector<std::string>* Log;
  // Optional hook run after logging; tests use it to change the list, throw or record order during
  // a call.
  std::function<void()> Action;
  TRefObject* LastSender = nullptr;
  TRefObject* LastParam = nullptr;
  int32_t LastId = 0;
};

TEST(kvEventListTest, IdsStartAtFirstIdAndRecycledOnesComeBackLastFirst) {
  // Zero buckets are raised to one, and the first fresh id is 5.
  TRef<TEventList> list = New<TEventList>(0, 5);
  EXPECT_EQ(list->GetBucketCount(), 1);
  EXPECT_EQ(list->NewEventId(), 5);
  EXPECT_EQ(list->NewEventId(), 6);
  EXPECT_EQ(list->NewEventId(), 7);
  // Recycled ids are handed out before any fresh one.
  list->RecycleEventId(6);
  EXPECT_EQ(list->NewEventId(), 6);
  for (int32_t id = 100; id < 120; ++id) list->RecycleEventId(id);  // grows past 8 and 16
  // Recycled ids come back as from a stack: 119, recycled last, comes first and 100 comes last.
  for (int32_t id = 119; id >= 100; --id) EXPECT_EQ(list->NewEventId(), id);
  // Only once no recycled id is left does the fresh counter resume, at 8 after 5, 6 and 7.
  EXPECT_EQ(list->NewEventId(), 8);

  // A request for 5000 buckets is capped at 4096.
  EXPECT_EQ(New<TEventList>(5000, 1)->GetBucketCount(), 4096);
}

TEST(kvEventListTest, HandlersRunOldestFirstWithSenderAndParam) {
  std::vector<std::string> log;
  TRecorder a("a", &log), b("b", &log), other("other", &log);
  // With 4096 buckets, ids 1 and 4097 fall in the same bucket (4097 mod 4096 = 1), so the test
  // shows that entries are matched by id and not only by bucket.
  TRef<TEventList> list = New<TEventList>(4096, 1);
  list->AddHandler(1, a.Handler());
  list->AddHandler(1, b.Handler());
  list->AddHandler(4097, other.Handler());  // shares bucket 1
  // Any TRefObject can be the parameter; a second list is used only for its distinct address.
  TRef<TEventList> param = New<TEventList>(1, 1);
  list->Invoke(list.get(), 1, param.get());
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(b.LastSender, list.get());
  EXPECT_EQ(b.LastParam, param.get());
  EXPECT_EQ(b.LastId, 1);
  log.clear();
  list->Invoke(nullptr, 4097, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"other"}));
  log.clear();
  // An id without handlers is a no-op.
  list->Invoke(nullptr, 2, nullptr);
  EXPECT_TRUE(log.empty());
}

TEST(kvEventListTest, ChangesDuringAnInvocation) {
  std::vector<std::string> log;
  TRecorder a("a", &log), b("b", &log), c("c", &log);
  TRef<TEventList> list = New<TEventList>(16, 1);
  list->AddHandler(3, a.Handler());
  list->AddHandler(3, b.Handler());

  // The second removes the first, which already ran: nothing changes now.
  b.Action = [&] { list->RemoveHandler(3, a.Handler()); };
  // a has already run when b removes it, so this walk still logs both.
  list->Invoke(nullptr, 3, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  log.clear();
  // The removal takes effect on the next invocation.
  list->Invoke(nullptr, 3, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b"}));

  // The first removes the second before its turn; and adds c, not called now.
  b.Action = nullptr;
  // b is now older and runs first, so it can remove a before a's turn.
  list->AddHandler(3, a.Handler());  // now b (older), a (newer)
  log.clear();
  b.Action = [&] {
    list->RemoveHandler(3, a.Handler());
    list->AddHandler(3, c.Handler());
  };
  // a is skipped this round, and c, added mid-walk, is not called by it.
  list->Invoke(nullptr, 3, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b"}));
  log.clear();
  b.Action = nullptr;
  // c runs after b because it was added later.
  list->Invoke(nullptr, 3, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "c"}));
}

TEST(kvEventListTest, RemoveTakesTheFirstMatchingEntryOnly) {
  std::vector<std::string> log;
  TRecorder a("a", &log), b("b", &log);
  TRef<TEventList> list = New<TEventList>(4, 1);
  list->AddHandler(9, a.Handler());
  list->AddHandler(9, a.Handler());
  list->AddHandler(9, b.Handler());
  // Duplicates are allowed; removal takes the oldest match, so one a stays ahead of b.
  list->RemoveHandler(9, a.Handler());
  list->RemoveHandler(10, b.Handler());  // another id: nothing
  list->Invoke(nullptr, 9, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  list->RemoveHandler(9, a.Handler());
  list->RemoveHandler(9, b.Handler());
  log.clear();
  list->Invoke(nullptr, 9, nullptr);
  EXPECT_TRUE(log.empty());
  // Emptied buckets are reused.
  list->AddHandler(9, b.Handler());
  list->Invoke(nullptr, 9, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b"}));
}

TEST(kvEventListTest, AnExceptionStopsLaterHandlersOfInvoke) {
  std::vector<std::string> log;
  TRecorder a("a", &log), b("b", &log);
  TRef<TEventList> list = New<TEventList>(4, 1);
  a.Action = [] { throw EThreadError(); };
  list->AddHandler(1, a.Handler());
  list->AddHandler(1, b.Handler());
  // Invoke lets the handler's exception out unchanged, and b never runs.
  EXPECT_THROW(list->Invoke(nullptr, 1, nullptr), EThreadError);
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
  a.Action = nullptr;
  list->Invoke(nullptr, 1, nullptr);  // the pins were released: both still there
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "b"}));
}

// Atomic because the disposals can happen on worker threads.
std::atomic<int> ParamsDisposed{0};
class TParam : public TRefObject {
 protected:
  // Counts, then chains to the base so the object still gets its normal teardown.
  void Dispose() override {
    ++ParamsDisposed;
    TRefObject::Dispose();
  }
};

class kvPostEventListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is global, so each test starts it from zero.
    ParamsDisposed = 0;
    App = New<TFakeApplication>();
    // RegisterEvent returns the id under which Post and Send reach Recorder.
    Id = App->RegisterEvent(Recorder.Handler());
  }
  std::vector<std::string> Log;
  // Declared before App, so App, which holds a handler bound to Recorder, is destroyed first and
  // Recorder and Log stay valid while it is torn down.
  TRecorder Recorder{"r", &Log};
  TRef<TFakeApplication> App;
  int32_t Id = 0;
};

TEST_F(kvPostEventListTest, PostedEventsArriveOnTheOwnerAndTheirParamsGo) {
  // Detach passes the only reference to Post, which owns it from then on and releases it after
  // dispatch.
  App->Post(Id, New<TParam>().Detach());
  App->Post(Id, nullptr);
  EXPECT_TRUE(Log.empty()) << "nothing runs before the owner dispatches";
  EXPECT_EQ(App->QueuedCount(), 2);
  // DispatchNext handles one queued event per call, in posting order, and returns true when it
  // handled one.
  EXPECT_TRUE(App->DispatchNext());
  EXPECT_EQ(Log.size(), 1u);
  // Handlers see the application itself as the sender.
  EXPECT_EQ(Recorder.LastSender, App.get());
  EXPECT_EQ(ParamsDisposed, 1) << "freed after its dispatch";
  EXPECT_TRUE(App->DispatchNext());
  EXPECT_EQ(Log.size(), 2u);
  EXPECT_EQ(App->QueuedCount(), 0);
}

TEST_F(kvPostEventListTest, DispatchOfAnUnknownSeqDoesNothing) {
  std::vector<int32_t> states;
  TRef<TEventNotifier> notifier =
      New<TEventNotifier>(App.get(), [&](int32_t state, intptr_t) { states.push_back(state); });
  // An unknown sequence number returns false and notifies no observer.
  EXPECT_FALSE(App->DispatchPosted(12345));
  EXPECT_TRUE(states.empty());
  App->Post(Id, nullptr);
  EXPECT_TRUE(App->DispatchNext());
  // A real dispatch notifies observers with state 1 before the handler runs and state 2 after it.
  EXPECT_EQ(states, (std::vector<int32_t>{1, 2}));
}

TEST_F(kvPostEventListTest, SequenceNumbersWrapToZero) {
  // After the largest int32, the next post takes sequence 0 rather than a negative number.
  App->SetNextSeq(0x7FFFFFFF);
  App->Post(Id, nullptr);
  App->Post(Id, nullptr);
  EXPECT_TRUE(App->DispatchPosted(0x7FFFFFFF));
  EXPECT_TRUE(App->DispatchPosted(0));
  EXPECT_EQ(Log.size(), 2u);
  App->Shutdown();
}

TEST_F(kvPostEventListTest, SendOnTheOwnerRunsAtOnceAndQueuesNothing) {
  TRef<TParam> param = New<TParam>();
  // Called on the owner's thread, Send runs the handler directly: no queue entry, no wake-up, and
  // the caller keeps its parameter.
  App->Send(Id, param.get());
  EXPECT_EQ(Log.size(), 1u);
  EXPECT_EQ(Recorder.LastParam, param.get());
  EXPECT_EQ(App->QueuedCount(), 0);
  EXPECT_EQ(App->PendingWakeups(), 0u);
  EXPECT_EQ(ParamsDisposed, 0) << "the sender keeps its parameter";
}

TEST_F(kvPostEventListTest, SentEventsJumpAheadOfPostedOnes) {
  TRef<TParam> sent = New<TParam>();
  std::vector<TRefObject*> order;
  Recorder.Action = [&] { order.push_back(Recorder.LastParam); };
  TParam* posted[3];
  for (TParam*& p : posted) p = New<TParam>().Detach();
  std::thread worker([&] {
    // Three posts are queued before the send, yet the send is dispatched first.
    for (TParam* p : posted) App->Post(Id, p);
    App->Send(Id, sent.get());  // returns once dispatched
  });
  while (App->QueuedCount() < 4) std::this_thread::yield();
  // Shutdown dispatches what is still queued on this thread, which lets the blocked Send return
  // before join.
  App->Shutdown();
  worker.join();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], sent.get());
  EXPECT_EQ(order[1], posted[0]);
  EXPECT_EQ(order[3], posted[2]);
  // The three posted parameters are freed; the sent one is not.
  EXPECT_EQ(ParamsDisposed, 3);
  // A count of one means only the test's TRef still holds it, so the send path kept no reference.
  EXPECT_EQ(sent->GetRefCount(), 1);
}

TEST_F(kvPostEventListTest, SendWaitsForTheOwnerToHandleIt) {
  TRef<TParam> param = New<TParam>();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    // From a thread other than the owner's, Send blocks until the owner has handled the event.
    App->Send(Id, param.get());
    returned = true;
  });
  EXPECT_TRUE(App->DispatchNext());
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(Recorder.LastParam, param.get());
  EXPECT_EQ(ParamsDisposed, 0);
}

TEST_F(kvPostEventListTest, AfterShutdownPostsFreeTheirParamsAtOnce) {
  // After shutdown, Post releases its parameter at once and queues nothing, so DispatchAllPosted
  // finds nothing to hand a handler.
  App->Shutdown();
  App->Post(Id, New<TParam>().Detach());
  EXPECT_EQ(ParamsDisposed, 1);
  EXPECT_EQ(App->QueuedCount(), 0);
  App->DispatchAllPosted();
  EXPECT_TRUE(Log.empty());
}

// A send whose wake-up fails must not leave the sender's parameter queued
// for a later drain.
TEST_F(kvPostEventListTest, SendThatCannotWakeTheOwnerLeavesNothingQueued) {
  App->Shutdown();
  TParam* param = New<TParam>().Detach();
  std::thread([&] { App->Send(Id, param); }).join();  // returns at once
  EXPECT_EQ(App->QueuedCount(), 0);
  // The sender still owns the parameter, so this release is the one that frees it.
  param->Release();  // the sender frees its parameter
  EXPECT_EQ(ParamsDisposed, 1);
  App->DispatchAllPosted();
  EXPECT_TRUE(Log.empty()) << "no handler sees the freed parameter";
}

TEST_F(kvPostEventListTest, FailingHandlersAreSwallowedAndEverythingStillHappens) {
  std::vector<int32_t> states;
  TRef<TEventNotifier> notifier =
      New<TEventNotifier>(App.get(), [&](int32_t state, intptr_t) { states.push_back(state); });
  Recorder.Action = [] { throw EThreadError(); };
  App->Post(Id, New<TParam>().Detach());
  // Dispatch catches the handler's exception; observers still get both states and the posted
  // parameter is still freed.
  EXPECT_NO_THROW(App->DispatchNext());
  EXPECT_EQ(states, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ParamsDisposed, 1);

  TRef<TParam> sent = New<TParam>();
  std::thread worker([&] { App->Send(Id, sent.get()); });
  EXPECT_NO_THROW(App->DispatchNext());
  worker.join();  // the sender was let go
  // The sent parameter stays alive because the test still holds it.
  EXPECT_EQ(ParamsDisposed, 1);
}

TEST_F(kvPostEventListTest, ObserversAreNotifiedInLinkOrderAndUnlinkedByTheirEnd) {
  std::vector<std::string> seen;
  TRef<TEventNotifier> first = New<TEventNotifier>(
      App.get(), [&](int32_t state, intptr_t) { seen.push_back("first" + std::to_string(state)); });
  TRef<TEventNotifier> second = New<TEventNotifier>(
      App.get(), [&](int32_t state, intptr_t) { seen.push_back("second" + std::to_string(state)); });
  Recorder.Action = [&] { seen.push_back("handler"); };
  App->Post(Id, nullptr);
  App->DispatchNext();
  // Observers are told in the order they were linked, around the handler call.
  EXPECT_EQ(seen, (std::vector<std::string>{"first1", "second1", "handler", "first2", "second2"}));

  // Dropping the last reference to a notifier unlinks it from the application.
  first.reset();
  seen.clear();
  App->Post(Id, nullptr);
  App->DispatchNext();
  EXPECT_EQ(seen, (std::vector<std::string>{"second1", "handler", "second2"}));

  App.reset();  // the list goes first: the notifier forgets it
  EXPECT_EQ(second->List, nullptr);
}

TEST_F(kvPostEventListTest, ClosingTheListFreesWhatIsStillQueued) {
  App->Post(Id, New<TParam>().Detach());
  App->Post(Id, New<TParam>().Detach());
  // Destroying the application releases both queued parameters without calling the handler.
  App.reset();
  EXPECT_EQ(ParamsDisposed, 2);
  EXPECT_TRUE(Log.empty());
}

TEST(kvEventUtilsTest, ChainsLinkAtTheHeadAndNotifyFromTheTail) {
  std::vector<int> order;
  TRef<TCallbackNotifyItem> items[3];
  TNotifyItem* chain = nullptr;
  for (int i = 0; i < 3; ++i) {
    items[i] = New<TCallbackNotifyItem>([&order, i](int32_t, intptr_t) { order.push_back(i); });
    // Each item is linked at the head, so chain ends up pointing at the newest.
    LinkNotifyItem(items[i].get(), chain);
  }
  EXPECT_EQ(chain, items[2].get());
  // NotifyChain walks from the tail, so the oldest item is called first.
  NotifyChain(chain, 1, 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // Unlink returns true and clears the removed item's Next; a second unlink finds nothing and
  // returns false.
  EXPECT_TRUE(UnlinkNotifyItem(items[1].get(), chain));
  EXPECT_EQ(items[1]->Next, nullptr);
  EXPECT_FALSE(UnlinkNotifyItem(items[1].get(), chain));
  order.clear();
  NotifyChain(chain, 1, 0);
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
  try {
    // Linking a null item raises EAssertionFailed, whose message text is checked.
    LinkNotifyItem(nullptr, chain);
    FAIL() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(UnicodeToStdUtf8(e.Message), "Assertion failed (kvEventUtils, line 49)");
  }
}

// Several workers post and send while the owner dispatches: every event
// arrives exactly once and every posted object is freed.
TEST_F(kvPostEventListTest, ManyWorkersPostAndSendWhileTheOwnerDispatches) {
  constexpr int Workers = 4;
  constexpr int PostsEach = 500;
  constexpr int SendsEach = 20;
  std::atomic<int> handled{0};
  Recorder.Action = [&] { ++handled; };
  std::vector<std::thread> workers;
  for (int w = 0; w < Workers; ++w)
    workers.emplace_back([&] {
      TRef<TParam> sent = New<TParam>();
      for (int i = 0; i < PostsEach; ++i) {
        App->Post(Id, New<TParam>().Detach());
        // PostsEach / SendsEach is 25, so sends happen at i = 0, 25, ..., 475: exactly 20 per
        // worker.
        if (i % (PostsEach / SendsEach) == 0) App->Send(Id, sent.get());
      }
    });
  // 4 × (500 + 20) = 2080 handler calls.
  int total = Workers * (PostsEach + SendsEach);
  // Each blocking Send waits for one of these dispatches, so the loop must run exactly the total.
  for (int i = 0; i < total; ++i) ASSERT_TRUE(App->DispatchNext()) << i;
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(handled, total);
  // 4 × 500 = 2000 posted parameters plus one sent parameter per worker, 2004 in all.
  EXPECT_EQ(ParamsDisposed, Workers * PostsEach + Workers);  // the senders' own go with their threads
  EXPECT_EQ(App->QueuedCount(), 0);
}

}  // namespace
