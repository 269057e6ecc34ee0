// Observers linked into chains, notified oldest first.
#pragma once

#include <cstdint>
#include <functional>

#include "core/SysObj.h"

// One observer in a chain. The chain does not own its items: whoever links
// an item unlinks it before it goes.
class TNotifyItem : public TRefObject {
 public:
  virtual void Notify(int32_t state, intptr_t param) = 0;

  TNotifyItem* Next = nullptr;
};

// An observer that calls a method, when one is set.
class TCallbackNotifyItem : public TNotifyItem {
 public:
  using TCallback = std::function<void(int32_t state, intptr_t param)>;

  void Create(TCallback callback = {});
  void Notify(int32_t state, intptr_t param) override;

  TCallback Callback;
};

// Puts item at the head of the chain; a nil item is an assertion failure.
void LinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain);
// Takes item out of the chain and clears its Next; false when absent.
bool UnlinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain);
// Notifies every item, the one linked first first.
void NotifyChain(TNotifyItem* chain, int32_t state, intptr_t param);
