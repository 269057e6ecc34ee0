/*
 * Keeps per-owner chains of message hooks and hands out private message numbers. Window hooks run
 * for every message and after-hooks run after handling; message hooks are filed in buckets chosen
 * by the low byte of the message number. LinkHook pushes at the head, so the newest hook runs
 * first. A walk runs over a held snapshot of the owner's hooks, and removal marks a hook Removed
 * so that a walk already under way skips it. Only message allocation takes Lock; the hook chains
 * are not locked.
 */
#include "platform/win/winHooks.h"

#include <vector>

#include "core/sxExceptions.h"

namespace {
constexpr const char* WinHooksUnit = "winHooks";

TRef<TPrivateHookManager> Manager;

TMsgHook* LinkHook(TMsgHook*& head, const void* owner, uint32_t msg, THookMethod method) {
  TRef<TMsgHook> hook = New<TMsgHook>();
  hook->Owner = owner;
  hook->Msg = msg;
  hook->Method = method;
  hook->Next = head;
  // The chain owns the hook's reference; the pointer returned is the new head.
  head = hook.Detach();
  return head;
}

// Unlinks the first hook that matches; false when there is none.
template <class TMatch>
bool UnlinkHook(TMsgHook*& head, TMatch matches) {
  for (TMsgHook** link = &head; *link; link = &(*link)->Next) {
    TMsgHook* hook = *link;
    if (!matches(*hook)) continue;
    *link = hook->Next;
    // The flag lets a WalkChain snapshot that still holds the hook skip it once it has been
    // unlinked.
    hook->Removed = true;
    hook->Release();
    return true;
  }
  return false;
}

void ReleaseChain(TMsgHook*& head) {
  while (head) {
    TMsgHook* hook = head;
    head = hook->Next;
    hook->Release();
  }
}

// The hooks of owner in the chain as it is now; each is held while it runs,
// and one removed by an earlier method is skipped.
template <class TCall>
void WalkChain(TMsgHook* head, const void* owner, TCall call) {
  // Collected first so that hooks added or removed by a running method do not disturb the loop;
  // only the Removed flag is checked again.
  std::vector<TRef<TMsgHook>> hooks;
  for (TMsgHook* hook = head; hook; hook = hook->Next)
    if (hook->Owner == owner) hooks.push_back(TRef<TMsgHook>::Share(hook));
  for (const TRef<TMsgHook>& hook : hooks)
    if (!hook->Removed) call(*hook);
}
}  // namespace

void TPrivateHookManager::Create() { THookManager::Create(); }

void TPrivateHookManager::Dispose() {
  while (UserMsgs) {
    TUserMsgInfo* info = UserMsgs;
    UserMsgs = info->Next;
    info->Release();
  }
  Names.clear();
  for (TMsgHook*& head : Buckets) ReleaseChain(head);
  ReleaseChain(WindowHooks);
  ReleaseChain(AfterHooks);
  THookManager::Dispose();
}

uint32_t TPrivateHookManager::AllocLocked(const UnicodeString& name) {
  TRef<TUserMsgInfo> info = New<TUserMsgInfo>();
  info->Name = name;
  // Numbers come from a counter, so each call gets a new one; Names keeps a named entry alive
  // through UserMsgs.
  info->Msg = NextMsg++;
  info->Next = UserMsgs;
  UserMsgs = info.Detach();
  return UserMsgs->Msg;
}

uint32_t TPrivateHookManager::AllocMessage() {
  std::lock_guard guard(Lock);
  return AllocLocked({});
}

uint32_t TPrivateHookManager::RegisterMessage(const UnicodeString& name) {
  std::lock_guard guard(Lock);
  auto found = Names.find(name);
  // A name registered before returns its first number, so every caller of the same name shares one
  // message.
  if (found != Names.end()) return found->second->Msg;
  uint32_t msg = AllocLocked(name);
  Names[name] = UserMsgs;
  return msg;
}

TMsgHook* TPrivateHookManager::AddWindowHook(const void* owner, THookMethod method) {
  return LinkHook(WindowHooks, owner, 0, method);
}

void TPrivateHookManager::RemoveWindowHook(const void* owner, THookMethod method) {
  bool found = UnlinkHook(WindowHooks, [&](const TMsgHook& hook) {
    return hook.Owner == owner && hook.Method.Code == method.Code;
  });
  Assert(found, u"", WinHooksUnit, 382);
}

void TPrivateHookManager::HookMessages(const void* owner, std::span<const uint32_t> messages, THookMethod method) {
  // Hooks for different messages can share a bucket, which is why both unhooking and CallHooks
  // compare the full message number.
  for (uint32_t msg : messages) LinkHook(Buckets[msg & 0xFF], owner, msg, method);
}

void TPrivateHookManager::UnhookMessages(const void* owner, std::span<const uint32_t> messages, THookMethod method) {
  for (uint32_t msg : messages) {
    bool found = UnlinkHook(Buckets[msg & 0xFF], [&](const TMsgHook& hook) {
      return hook.Owner == owner && hook.Msg == msg && hook.Method.Code == method.Code;
    });
    Assert(found, u"UnHook error", WinHooksUnit, 262);
  }
}

void TPrivateHookManager::CallHooks(const void* owner, HWND wnd, TWndMessage& message, bool& handled) {
  // Window hooks run first, then the bucket hooks for the message; handled is passed to all of
  // them, and none is skipped because another set it.
  WalkChain(WindowHooks, owner, [&](TMsgHook& hook) { hook.Method(wnd, message, handled); });
  // A hook may change the message number: each one is compared anew.
  WalkChain(Buckets[message.Msg & 0xFF], owner, [&](TMsgHook& hook) {
    if (hook.Msg == message.Msg) hook.Method(wnd, message, handled);
  });
}

TMsgHook* TPrivateHookManager::AddAfterHook(const void* owner, THookMethod method) {
  return LinkHook(AfterHooks, owner, 0, method);
}

void TPrivateHookManager::RemoveAfterHook(const void* owner, THookMethod method) {
  bool found = UnlinkHook(AfterHooks, [&](const TMsgHook& hook) {
    return hook.Owner == owner && hook.Method.Code == method.Code;
  });
  Assert(found, u"", WinHooksUnit, 461);
}

void TPrivateHookManager::CallAfterHooks(const void* owner, HWND wnd, TWndMessage& message) {
  bool unused = false;
  WalkChain(AfterHooks, owner, [&](TMsgHook& hook) { hook.Method(wnd, message, unused); });
}

TPrivateHookManager* HookManager() { return Manager.get(); }

void InitWinHooks() { Manager = New<TPrivateHookManager>(); }

void DoneWinHooks() { Manager.reset(); }
