// Subscription lists: objects subscribe to numbered events of a publisher
// and are called when it fires them. A handler keeps a chain through all its
// subscriptions, in any number of publishers, so that they all go with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/SysObj.h"

class TEvents;

// The subscriber side.
class TEventHandler : public TRefObject {
 public:
  // sender is the publisher's Owner, tag the subscription's tag, data what
  // was given to Fire.
  virtual void HandleEvent(TRefObject* /*sender*/, uint32_t /*tag*/, void* /*data*/) {}

 protected:
  // Removes every subscription of the handler.
  void Dispose() override;

 private:
  friend class TEvents;
  // The newest subscription, head of the handler's own chain.
  TEvents* FirstEvents = nullptr;
  int32_t FirstIndex = -1;
};

// One subscription, an element of TEvents' array.
struct TSubscription {
  int32_t Key = 0;  // FreeKey marks a free record
  uint32_t Tag = 0;
  TEventHandler* Handler = nullptr;  // not counted
  int32_t NextInBucket = -1;         // in a free record: the next free one
  int32_t PrevInBucket = -1;         // -1: the bucket's head
  TEvents* OlderEvents = nullptr;    // the handler's previous subscription
  int32_t OlderIndex = -1;
  TEvents* NewerEvents = nullptr;  // nil: the handler's newest
  int32_t NewerIndex = -1;
};

// The publisher side: a hashed multimap from keys to subscriptions in one
// array with a free list, so that the steady state allocates nothing.
// Within a key the newest subscription comes first. Firing tolerates any
// change of the subscriptions by the handlers it calls, nested firing too.
class TEvents : public TRefObject {
 public:
  static constexpr int32_t FreeKey = static_cast<int32_t>(0x80000001u);

  // bucketCount: at least 1.
  void Create(TRefObject* owner, int32_t bucketCount);

  // Keys are non-negative.
  void Subscribe(int32_t key, TEventHandler* handler) { SubscribeTagged(key, static_cast<uint32_t>(key), handler); }
  void SubscribeMany(std::span<const int32_t> keys, TEventHandler* handler);
  void SubscribeTagged(int32_t key, uint32_t tag, TEventHandler* handler);
  // Removes the handler's newest subscription to key; false when none.
  bool Unsubscribe(int32_t key, TEventHandler* handler);
  // Removes every subscription of the handler here; false when none.
  bool RemoveHandler(TEventHandler* handler);
  // Calls every subscriber of key, newest first; false when it has none. A
  // subscription removed meanwhile is skipped, one added meanwhile is not
  // called by this walk.
  bool Fire(int32_t key, void* data);
  // Called after subscriptions were added or removed.
  virtual void SubscribersChanged() {}

  TRefObject* Owner = nullptr;  // the sender handlers see; set before firing

  int32_t Capacity() const { return static_cast<int32_t>(Items.size()); }
  const TSubscription& Item(int32_t index) const { return Items[static_cast<size_t>(index)]; }

 protected:
  // Drops every subscription without SubscribersChanged.
  void Dispose() override;

 private:
  friend class TEventHandler;

  int32_t TakeRecord();
  void Link(int32_t index, int32_t key, TEventHandler* handler);
  void Unlink(int32_t index);
  // The first record of key, or -1.
  int32_t Lookup(int32_t key);
  // The record of the same key after index in its bucket, or -1.
  int32_t NextOfKey(int32_t index) const;
  size_t BucketOf(int32_t key) const { return static_cast<uint32_t>(key) % static_cast<uint32_t>(BucketCount); }
  TSubscription& At(int32_t index) { return Items[static_cast<size_t>(index)]; }
  bool IsIndex(int32_t index) const { return index >= 0 && index < static_cast<int32_t>(Items.size()); }

  std::vector<TSubscription> Items;
  int32_t FreeHead = -1;
  std::vector<int32_t> BucketHeads;  // 1 + index of the bucket's first record, 0 = empty
  int32_t BucketCount = 1;
  int32_t FireNext = 0;  // 1 + index of the record a running Fire visits next
  int32_t CacheKey = 0;
  int32_t CacheIndex = 0;  // 1 + index of the first record of CacheKey, 0 = not known
};

// Returns its argument.
inline void* PassPointer(void* pointer) { return pointer; }
