/*
 * Carries the one application object's registration, termination and marshalled calls. Create
 * registers the call handler and publishes the object in Application, and Dispose undoes both.
 * HandleCall runs each posted TCallHandle on the thread that dispatches the list.
 */
#include "core/kvApplication.h"

#include <chrono>
#include <thread>

namespace {
constexpr const char* KvApplicationUnit = "kvApplication";
}  // namespace

TApplication* Application = nullptr;
TAppCreationHook AppCreationHook = nullptr;
uint8_t PresentIntervalMode = 0;

// TApplication

void TApplication::Create() {
  TPostEventListEx::Create(1024, 1);
  Assert(Application == nullptr, u"", KvApplicationUnit, 86);
  CallEventId = RegisterEvent(CallHandler());
  Application = this;
}

void TApplication::Dispose() {
  // An id of -1 means Create never registered the handler.
  if (CallEventId != -1) RemoveHandler(CallEventId, CallHandler());
  // A second application that failed to start leaves the first in place.
  if (Application == this) Application = nullptr;
  TPostEventListEx::Dispose();
}

void TApplication::Terminate() {
  // A second call does nothing, so OnTerminate fires once.
  if (Terminated) return;
  Terminated = true;
  if (OnTerminate) OnTerminate(this);
}

void TApplication::WaitForWake(uint32_t timeoutMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

void TApplication::HandleCall(TRefObject* sender, int32_t eventId, TRefObject* data) {
  Assert(sender == this, u"", KvApplicationUnit, 111);
  Assert(eventId == CallEventId, u"", KvApplicationUnit, 112);
  TCallHandle* call = dynamic_cast<TCallHandle*>(data);
  Assert(call != nullptr, u"", KvApplicationUnit, 113);
  // Only the queue's reference left: the poster gave the call up.
  if (call->GetRefCount() <= 1) return;
  if (call->Proc) call->Proc(call->Arg, call->Value, call->Owned.get());
  // Proc or the poster may already have dropped the call's own reference, so it is dropped only
  // while more than the queue's reference remains.
  if (call->GetRefCount() > 1) call->Free();
}

// TCallHandle

void TCallHandle::Dispose() {
  Proc = nullptr;
  Arg = nullptr;
  Value = 0;
  Owned.reset();
  TRefObject::Dispose();
}

void InitKvApplication() { PresentIntervalMode = 1; }
