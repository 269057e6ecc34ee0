/*
 * Carries messages from any thread to the main thread. A box wraps a receiver and makes one
 * TAppMessageItem per message. The shared postman keeps posted items in its pending list and hands
 * them to the application under a single event id. That id's handler, DeliverItem, takes each item
 * off the list, calls the box's current receiver and marks the item handled. Notifiers on the
 * postman hear 1 before and 2 after each delivery, also when it throws. The postman's lock guards
 * the pending list and the event id.
 */
#include "platform/win/kvAppPostman.h"

#include <algorithm>

#include "core/SysLock.h"
#include "core/kvApplication.h"
#include "core/sxExceptions.h"

namespace {
constexpr const char* KvAppPostmanUnit = "kvAppPostman";
TRef<TAppPostman> Postman;

// A running application exists and has not been asked to terminate; without one, posts and sends
// do nothing.
bool ApplicationRuns() { return Application && !Application->GetTerminated(); }
}  // namespace

// TAppMessageItem

void TAppMessageItem::Create(TAppPostBox* box, int32_t id, TRefObject* value) {
  TRefObject::Create();
  // The message shares its box, and the box shares the postman, so a queued message keeps both
  // alive.
  Box = TRef<TAppPostBox>::Share(box);
  Id = id;
  Value = value;
}

void TAppMessageItem::Dispose() {
  // Leaving the pending list here keeps the list from holding a freed message, such as one the
  // application released undelivered.
  if (Box && Box->Postman) Box->Postman->Forget(this);
  // Only a value still held is released; a receiver that took it left null here.
  if (TRefObject* value = Value) {
    Value = nullptr;
    value->Release();
  }
  Box.reset();
  TRefObject::Dispose();
}

// TAppPostman

void TAppPostman::Create() { TMonitor::Create(); }

void TAppPostman::Dispose() {
  while (Notifiers) UnlinkNotifyItem(Notifiers, Notifiers);
  bool empty = Pending.empty();
  Pending.clear();
  // Every message leaves the list on delivery or disposal, so it should be empty; it is cleared
  // before the check either way.
  Assert(empty, u"Invalid Messages List at TAppPostman.Dispose", KvAppPostmanUnit, 144);
  TMonitor::Dispose();
}

TRef<TAppPostBox> TAppPostman::CreateBox(TPostReceiver receiver) {
  TLockGuard<TMonitor> guard(*this);
  return New<TAppPostBox>(this, std::move(receiver));
}

size_t TAppPostman::PendingCount() {
  TLockGuard<TMonitor> guard(*this);
  return Pending.size();
}

void TAppPostman::EnsureEventId() {
  // Once per application (a process has one; tests make several).
  if (EventId != 0 && EventOwner == Application) return;
  // A new application gets a fresh id and handler even while EventId is set, because EventOwner no
  // longer matches.
  EventOwner = Application;
  EventId = Application->NewEventId();
  Application->AddHandler(EventId, Deliverer());
}

bool TAppPostman::PostItem(TAppMessageItem* message) {
  TLockGuard<TMonitor> guard(*this);
  if (!ApplicationRuns()) return false;
  Pending.push_back(message);
  EnsureEventId();
  // The pending list and the application's queue agree: both change under
  // this lock. A post the application refuses releases the message here.
  Application->Post(EventId, message);
  return true;
}

void TAppPostman::SendItem(TAppMessageItem* message) {
  int32_t eventId = 0;
  {
    TLockGuard<TMonitor> guard(*this);
    if (!ApplicationRuns()) return;
    EnsureEventId();
    eventId = EventId;
  }
  // Outside the lock: the main thread takes it while delivering.
  Application->Send(eventId, message);
}

void TAppPostman::Forget(TAppMessageItem* message) {
  TLockGuard<TMonitor> guard(*this);
  auto found = std::find(Pending.begin(), Pending.end(), message);
  if (found != Pending.end()) Pending.erase(found);
}

void TAppPostman::ApplicationGone(const void* application) {
  TLockGuard<TMonitor> guard(*this);
  // Only the owning application clears the id; the next post or send then registers a new one.
  if (EventOwner != application) return;
  EventOwner = nullptr;
  EventId = 0;
}

void TAppPostman::DeliverItem(TRefObject*, int32_t, TRefObject* param) {
  // 2 is sent on both the normal and the throwing path, so each 1 is paired.
  NotifyChain(Notifiers, 1, 0);
  try {
    auto* message = dynamic_cast<TAppMessageItem*>(param);
    if (!message) throw Exception(u"Invalid class typecast");
    Forget(message);
    // Handled is set even when the box closed meanwhile and no receiver ran; a throwing receiver
    // leaves it false.
    if (TPostReceiver receiver = message->Box->CurrentReceiver()) receiver(message->Id, message->Value);
    message->Handled = true;
  } catch (...) {
    NotifyChain(Notifiers, 2, 0);
    throw;
  }
  NotifyChain(Notifiers, 2, 0);
}

// TAppPostBox

void TAppPostBox::Create(TAppPostman* postman, TPostReceiver receiver) {
  TPostBox::Create();
  Postman = TRef<TAppPostman>::Share(postman);
  Receiver = std::move(receiver);
}

void TAppPostBox::Dispose() {
  Postman.reset();
  TPostBox::Dispose();
}

TPostReceiver TAppPostBox::CurrentReceiver() {
  TLockGuard<TMonitor> guard(*this);
  return Receiver;
}

bool TAppPostBox::Post(int32_t id, TRefObject* data) {
  // A closed box refuses before any message is made.
  if (!CurrentReceiver()) return false;
  // Detach leaves the message with its one reference, which a successful PostItem passes to the
  // main thread.
  TAppMessageItem* message = New<TAppMessageItem>(this, id, data).Detach();
  if (!Postman->PostItem(message)) {
    message->Value = nullptr;  // the caller keeps its value
    message->Release();
    return false;
  }
  return true;
}

bool TAppPostBox::SendChecked(int32_t id, TRefObject* data) {
  // The local reference keeps the message alive through the send, so Handled can be read
  // afterwards; the value goes with the message unless the receiver took it.
  TRef<TAppMessageItem> message = New<TAppMessageItem>(this, id, data);
  Postman->SendItem(message.get());
  return message->Handled;
}

void TAppPostBox::DoClose() { Receiver = nullptr; }

// TAppPostMonitor

void TAppPostMonitor::Create(bool start) {
  TActiveMonitor::Create();
  // The box forwards each message to PostCallback on the main thread.
  Box = AppPostman()->CreateBox([this](int32_t id, TRefObject*& value) { PostCallback(id, value); });
  if (start) StartThread();
}

bool TAppPostMonitor::StartThread() {
  return StartWork([this] { Execute(); }, false);
}

void TAppPostMonitor::Terminate() {
  // Closing first stops deliveries to PostCallback before the worker is asked to stop.
  if (Box) Box->Close();
  TActiveMonitor::Terminate();
}

void TAppPostMonitor::Dispose() {
  // Messages still queued hold the box: with it closed, none of them calls
  // back into this monitor once it is gone.
  if (Box) {
    Box->Close();
    Box.reset();
  }
  TActiveMonitor::Dispose();
}

// TPostmanEventNotifier

void TPostmanEventNotifier::Create(TAppPostman* owner, TCallback callback) {
  TCallbackNotifyItem::Create(std::move(callback));
  Assert(owner != nullptr, u"", KvAppPostmanUnit, 302);
  Owner = TRef<TAppPostman>::Share(owner);
  // Linked into the owner's chain, this notifier hears each delivery's 1 and 2 until disposed.
  LinkNotifyItem(this, Owner->Notifiers);
}

void TPostmanEventNotifier::Dispose() {
  if (Owner) {
    // The owner is dropped only after the unlink, so its chain is still there while it is
    // searched.
    Assert(UnlinkNotifyItem(this, Owner->Notifiers), u"AppPostman: Notifier not found", KvAppPostmanUnit, 312);
    Owner.reset();
  }
  TCallbackNotifyItem::Dispose();
}

TAppPostman* AppPostman() { return Postman.get(); }

// AppPostman returns null before this runs and after DoneKvAppPostman.
void InitKvAppPostman() { Postman = New<TAppPostman>(); }

void DoneKvAppPostman() { Postman.reset(); }
