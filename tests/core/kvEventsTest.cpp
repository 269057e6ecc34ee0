/*
 * Tests TEvents, a keyed subscription list with an owner: handlers subscribe to integer keys,
 * optionally with a tag, and Fire calls every handler of a key newest first, passing the owner as
 * the sender. THandlerRecorder logs each HandleEvent and can run an action or release itself, and
 * TCountingEvents counts SubscribersChanged calls, which each subscription change triggers. The
 * fixture builds one 16-bucket list owned by a TOwner. The tests cover changes and nested fires
 * during a walk, releases inside Fire, cleanup when handlers or lists are destroyed, growth and
 * reuse of records, and assertion texts.
 */
#include "core/kvEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/AssertionText.h"

namespace {

using TEventLog = std::vector<std::string>;

// Records its calls and runs an optional action inside HandleEvent.
class THandlerRecorder : public TEventHandler {
 public:
  void Create(std::string name, TEventLog* log) {
    TEventHandler::Create();
    Name = std::move(name);
    Log = log;
  }
  // Untagged subscriptions report the key as their tag, and tagged ones report their tag.
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override {
    LastSender = sender;
    LastTag = tag;
    LastData = data;
    Log->push_back(Name);
    if (Action) Action();
    if (ReleaseSelf) Release();  // nothing of this object is touched after
  }

  std::string Name;
  TEventLog* Log = nullptr;
  std::function<void()> Action;
  bool ReleaseSelf = false;
  TRefObject* LastSender = nullptr;
  uint32_t LastTag = 0;
  void* LastData = nullptr;
};

class TCountingEvents : public TEvents {
 public:
  // Called once for each record added or removed.
  void SubscribersChanged() override { ++Changes; }
  int Changes = 0;
};

class TOwner : public TRefObject {};

struct TEventsTest : ::testing::Test {
  TRef<TOwner> Owner = New<TOwner>();
  // With 16 buckets, keys 7, 23 and 39 share a bucket (each is 7 mod 16).
  TRef<TCountingEvents> Events = New<TCountingEvents>(Owner.get(), 16);
  TEventLog Log;
  TRef<THandlerRecorder> Make(std::string name) { return New<THandlerRecorder>(std::move(name), &Log); }
};

TEST_F(TEventsTest, NewestSubscriberFirstWithOwnerTagAndData) {
  TRef<THandlerRecorder> a = Make("a"), b = Make("b"), c = Make("c"), other = Make("other");
  Events->Subscribe(7, a.get());
  Events->Subscribe(7, b.get());
  Events->SubscribeTagged(7, 99, c.get());
  Events->Subscribe(23, other.get());  // same bucket as 7
  // Four subscriptions, four change notifications.
  EXPECT_EQ(Events->Changes, 4);
  int payload = 0;
  // Fire returns true when at least one handler ran.
  EXPECT_TRUE(Events->Fire(7, &payload));
  EXPECT_EQ(Log, (TEventLog{"c", "b", "a"}));
  EXPECT_EQ(c->LastSender, Owner.get());
  EXPECT_EQ(c->LastTag, 99u);
  EXPECT_EQ(b->LastTag, 7u);
  EXPECT_EQ(a->LastData, &payload);

  Log.clear();
  EXPECT_FALSE(Events->Fire(8, nullptr));
  EXPECT_FALSE(Events->Fire(39, nullptr));  // bucket of 7 and 23, no subscriber
  EXPECT_TRUE(Log.empty());
  // PassPointer gives back its argument unchanged.
  EXPECT_EQ(PassPointer(&payload), &payload);
}

TEST_F(TEventsTest, ChangesByHandlersDuringFire) {
  TRef<THandlerRecorder> a = Make("a"), b = Make("b"), c = Make("c"), late = Make("late");
  Events->Subscribe(7, a.get());
  Events->Subscribe(7, b.get());
  Events->Subscribe(7, c.get());

  // B removes itself: A is still called.
  b->Action = [&] { EXPECT_TRUE(Events->Unsubscribe(7, b.get())); };
  // b removes itself mid-walk, and a, older, still runs.
  Events->Fire(7, nullptr);
  EXPECT_EQ(Log, (TEventLog{"c", "b", "a"}));

  // C removes A before its turn: A is skipped.
  Log.clear();
  // c, the newest, runs first and removes a before a is reached.
  c->Action = [&] { Events->Unsubscribe(7, a.get()); };
  Events->Fire(7, nullptr);
  EXPECT_EQ(Log, (TEventLog{"c"}));

  // A handler added during the walk is not called by it, only by the next.
  Log.clear();
  // The re-subscribed a is now the newest, ahead of c.
  Events->Subscribe(7, a.get());
  c->Action = [&] {
    // Log reaches two entries while c runs, after a, so late is added near the end of the walk and
    // is not called by it.
    if (Log.size() == 2) Events->Subscribe(7, late.get());
  };
  Events->Fire(7, nullptr);
  EXPECT_EQ(Log, (TEventLog{"a", "c"}));
  Log.clear();
  Events->Fire(7, nullptr);
  // late is now the newest, so it runs first.
  EXPECT_EQ(Log, (TEventLog{"late", "a", "c"}));
}

TEST_F(TEventsTest, NestedFireKeepsTheOuterWalk) {
  TRef<THandlerRecorder> a = Make("a"), b = Make("b"), c = Make("c"), x = Make("x");
  Events->Subscribe(1, a.get());
  Events->Subscribe(1, b.get());
  Events->Subscribe(1, c.get());
  Events->Subscribe(2, x.get());
  int depth = 0;
  b->Action = [&] {
    if (depth++ == 0) {
      Events->Fire(1, nullptr);  // the same key again, from inside
      Events->Fire(2, nullptr);
    }
  };
  Events->Fire(1, nullptr);
  // The inner fire of key 1 walks c, b, a afresh (b's action does nothing at depth 1), then key 2
  // calls x, and the outer walk resumes with a.
  EXPECT_EQ(Log, (TEventLog{"c", "b", "c", "b", "a", "x", "a"}));
}

TEST_F(TEventsTest, HandlerReleasedInsideFireAndListReleasedInsideFire) {
  TRef<THandlerRecorder> a = Make("a"), c = Make("c");
  THandlerRecorder* b = Make("b").Detach();  // the test's only reference
  Events->Subscribe(7, a.get());
  Events->Subscribe(7, b);
  Events->Subscribe(7, c.get());
  b->ReleaseSelf = true;  // disposal unsubscribes it
  // b's release during its own call disposes it, yet the walk still moves on to a.
  Events->Fire(7, nullptr);
  EXPECT_EQ(Log, (TEventLog{"c", "b", "a"}));

  // The walk pins the list: dropping the last reference inside a handler
  // frees it after Fire.
  Log.clear();
  // The fixture gives up its reference, so the release inside c's action drops the last one.
  TCountingEvents* events = Events.Detach();
  c->Action = [events] { events->Release(); };
  // Fire still returns true and a still runs after the list's last outside reference is gone.
  EXPECT_TRUE(events->Fire(7, nullptr));
  EXPECT_EQ(Log, (TEventLog{"c", "a"}));
}

TEST_F(TEventsTest, DestroyingAHandlerLeavesEveryList) {
  TRef<TCountingEvents> second = New<TCountingEvents>(Owner.get(), 4);
  TRef<THandlerRecorder> keep = Make("keep");
  TRef<THandlerRecorder> h = Make("h");
  Events->Subscribe(1, h.get());
  Events->Subscribe(1, keep.get());
  second->Subscribe(5, h.get());
  Events->Subscribe(2, h.get());
  Events->Changes = 0;
  second->Changes = 0;
  h.reset();
  // Two records in Events (keys 1 and 2) and one in second go, one notification each.
  EXPECT_EQ(Events->Changes, 2);
  EXPECT_EQ(second->Changes, 1);
  EXPECT_FALSE(second->Fire(5, nullptr));
  EXPECT_FALSE(Events->Fire(2, nullptr));
  Events->Fire(1, nullptr);
  EXPECT_EQ(Log, (TEventLog{"keep"}));

  // A list that goes first takes its records out of the handlers' chains.
  second->Subscribe(5, keep.get());
  second.reset();
  Events->Changes = 0;
  // With second gone, only keep's record in Events is left: removing it returns true and notifies
  // once, and a second try returns false without notifying.
  EXPECT_TRUE(Events->RemoveHandler(keep.get()));
  EXPECT_EQ(Events->Changes, 1);
  EXPECT_FALSE(Events->RemoveHandler(keep.get()));
  EXPECT_EQ(Events->Changes, 1);
}

TEST_F(TEventsTest, UnsubscribeTakesTheNewerOfTwo) {
  TRef<THandlerRecorder> h = Make("h");
  Events->SubscribeTagged(3, 1, h.get());
  Events->SubscribeTagged(3, 2, h.get());
  EXPECT_TRUE(Events->Unsubscribe(3, h.get()));
  Events->Fire(3, nullptr);
  // Unsubscribe removes the newest matching record, so the tag-1 one remains.
  EXPECT_EQ(h->LastTag, 1u);
  EXPECT_TRUE(Events->Unsubscribe(3, h.get()));
  EXPECT_FALSE(Events->Unsubscribe(3, h.get()));
  EXPECT_FALSE(Events->Fire(3, nullptr));
}

TEST_F(TEventsTest, RecordsGrowByDoublingAndFreedOnesComeBackFirst) {
  std::vector<TRef<THandlerRecorder>> handlers;
  for (int i = 0; i < 5; ++i) handlers.push_back(Make(std::to_string(i)));
  const int32_t keys[] = {0, 1, 2, 3};
  Events->SubscribeMany(keys, handlers[0].get());
  // Four keys fill a capacity of 4.
  EXPECT_EQ(Events->Capacity(), 4);
  Events->Subscribe(4, handlers[1].get());
  // The fifth record doubles capacity to 8; unused records carry FreeKey.
  EXPECT_EQ(Events->Capacity(), 8);
  EXPECT_EQ(Events->Item(4).Key, 4);
  EXPECT_EQ(Events->Item(5).Key, TEvents::FreeKey);

  // Record 1 (key 1) and record 4 are freed; the next two subscriptions
  // reuse them, the last freed first, before any untouched record.
  Events->Unsubscribe(1, handlers[0].get());
  Events->Unsubscribe(4, handlers[1].get());
  Events->Subscribe(9, handlers[2].get());
  Events->Subscribe(10, handlers[3].get());
  // Record 4, freed last, is reused first by key 9, then record 1 by key 10.
  EXPECT_EQ(Events->Item(4).Key, 9);
  EXPECT_EQ(Events->Item(1).Key, 10);
  EXPECT_EQ(Events->Item(5).Key, TEvents::FreeKey);
  EXPECT_EQ(Events->Capacity(), 8);
  Events->Fire(10, nullptr);
  EXPECT_EQ(Log, (TEventLog{"3"}));
}

TEST_F(TEventsTest, Assertions) {
  // Subscribing a null handler and firing a list without an owner each raise an assertion, checked
  // by its text.
  EXPECT_EQ(AssertionText([&] { Events->Subscribe(1, nullptr); }), "Assertion failed (kvEvents, line 261)");
  TRef<TEvents> ownerless = New<TEvents>(nullptr, 0);
  EXPECT_EQ(AssertionText([&] { ownerless->Fire(1, nullptr); }), "Assertion failed (kvEvents, line 374)");
  // Zero buckets count as one.
  TRef<THandlerRecorder> h = Make("h");
  // Once an owner is set, the zero-bucket list works with one bucket.
  ownerless->Owner = Owner.get();
  ownerless->Subscribe(12345, h.get());
  EXPECT_TRUE(ownerless->Fire(12345, nullptr));
}

}  // namespace
