// Post boxes to the main thread: any thread puts (id, value) messages into a
// box whose receiver runs on the main thread. Every box shares one postman,
// which carries all messages through one event of the application's posted
// event list, so that deliveries keep the posting order across boxes.
#pragma once

#include <functional>
#include <vector>

#include "core/kvEventList.h"
#include "core/kvMonitors.h"

class TAppPostBox;
class TAppPostman;

// Receives on the main thread; may take the value (set it to nil) and then
// owns its reference.
using TPostReceiver = std::function<void(int32_t id, TRefObject*& value)>;

// One message; it owns Value until a receiver takes it.
class TAppMessageItem : public TRefObject {
 public:
  void Create(TAppPostBox* box, int32_t id, TRefObject* value);

  bool Handled = false;
  int32_t Id = 0;
  TRefObject* Value = nullptr;
  TRef<TAppPostBox> Box;

 protected:
  void Dispose() override;
};

class TAppPostman : public TMonitor {
 public:
  void Create();

  TRef<TAppPostBox> CreateBox(TPostReceiver receiver);
  // Queues the message for the main thread, which now owns it; false (the
  // caller keeps it) without a running application.
  bool PostItem(TAppMessageItem* message);
  // Returns once the main thread delivered the message, or at once without
  // a running application; the caller keeps the message.
  void SendItem(TAppMessageItem* message);
  // A message going away leaves the pending list.
  void Forget(TAppMessageItem* message);
  // The application going away takes the postman's event id with it.
  void ApplicationGone(const void* application);

  TNotifyItem* Notifiers = nullptr;  // told 1 before and 2 after each delivery
  int32_t GetEventId() const { return EventId; }
  size_t PendingCount();

 protected:
  void Dispose() override;

 private:
  void EnsureEventId();
  void DeliverItem(TRefObject* sender, int32_t eventId, TRefObject* param);
  TEventListHandler Deliverer() { return MakeEventListHandler<&TAppPostman::DeliverItem>(this); }

  std::vector<TAppMessageItem*> Pending;  // compared against, never read through
  int32_t EventId = 0;
  const void* EventOwner = nullptr;  // the application EventId belongs to
};

class TAppPostBox : public TPostBox {
 public:
  void Create(TAppPostman* postman, TPostReceiver receiver);

  // Any thread. False when the box is closed or no application runs; the
  // caller then keeps value.
  bool Post(int32_t id, TRefObject* data) override;
  void Send(int32_t id, TRefObject* data) override { SendChecked(id, data); }
  // Any thread: hands value to the message and returns once the main thread
  // delivered it (true, also when the box was closed meanwhile and nobody
  // received it); false without a running application.
  bool SendChecked(int32_t id, TRefObject* data);
  // The receiver as it is now (nil once closed).
  TPostReceiver CurrentReceiver();

  TRef<TAppPostman> Postman;

 protected:
  void DoClose() override;
  void Dispose() override;

 private:
  TPostReceiver Receiver;
};

// A monitor with a worker thread whose results reach the main thread
// through its own box.
class TAppPostMonitor : public TActiveMonitor {
 public:
  void Create(bool start);

  bool StartThread();
  // Closes the box, then asks the worker to stop.
  void Terminate() override;
  // Main thread: a message of the worker.
  virtual void PostCallback(int32_t id, TRefObject*& value) = 0;
  // The worker's body; loops until the terminate request.
  virtual void Execute() = 0;

  TRef<TAppPostBox> Box;

 protected:
  void Dispose() override;
};

// An observer of every delivery of a postman.
class TPostmanEventNotifier : public TCallbackNotifyItem {
 public:
  void Create(TAppPostman* owner, TCallback callback = {});

  TRef<TAppPostman> Owner;

 protected:
  void Dispose() override;
};

// The process-wide postman.
TAppPostman* AppPostman();

void InitKvAppPostman();
void DoneKvAppPostman();
