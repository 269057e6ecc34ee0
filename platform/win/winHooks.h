// The hook manager: private message numbers (anonymous and named), and
// methods that run before and after the window procedures of the windows that
// call it (the application window, the form windows), keyed by an owner
// object.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>

#include "core/SysObj.h"
#include "platform/win/winWindowSystem.h"

// The message record hooks see and may change.
struct TWndMessage {
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// A hook method: Method(window, message, Handled). After-hooks get a Handled
// that nothing reads. Two methods are the same when their code is.
struct THookMethod {
  using TCode = void (*)(void* data, HWND wnd, TWndMessage& message, bool& handled);
  TCode Code = nullptr;
  void* Data = nullptr;

  void operator()(HWND wnd, TWndMessage& message, bool& handled) const { Code(Data, wnd, message, handled); }

  template <auto Method, class T>
  static void Call(void* data, HWND wnd, TWndMessage& message, bool& handled) {
    (static_cast<T*>(data)->*Method)(wnd, message, handled);
  }
};

// The hook method for Method of object: MakeHookMethod<&TFoo::OnMessage>(foo).
template <auto Method, class T>
THookMethod MakeHookMethod(T* object) {
  return THookMethod{&THookMethod::Call<Method, T>, object};
}

class TMsgHook : public TRefObject {
 public:
  TMsgHook* Next = nullptr;
  const void* Owner = nullptr;
  uint32_t Msg = 0;
  THookMethod Method;
  bool Removed = false;
};

class TUserMsgInfo : public TRefObject {
 public:
  TUserMsgInfo* Next = nullptr;
  UnicodeString Name;
  uint32_t Msg = 0;
};

class THookManager : public TRefObject {
 public:
  virtual uint32_t AllocMessage() = 0;
  virtual uint32_t RegisterMessage(const UnicodeString& name) = 0;
  virtual TMsgHook* AddWindowHook(const void* owner, THookMethod method) = 0;
  virtual void RemoveWindowHook(const void* owner, THookMethod method) = 0;
  virtual void HookMessages(const void* owner, std::span<const uint32_t> messages, THookMethod method) = 0;
  virtual void UnhookMessages(const void* owner, std::span<const uint32_t> messages, THookMethod method) = 0;
  virtual void CallHooks(const void* owner, HWND wnd, TWndMessage& message, bool& handled) = 0;
  virtual TMsgHook* AddAfterHook(const void* owner, THookMethod method) = 0;
  virtual void RemoveAfterHook(const void* owner, THookMethod method) = 0;
  virtual void CallAfterHooks(const void* owner, HWND wnd, TWndMessage& message) = 0;
};

// Private messages start at WM_USER + 0x1000 and are never reused. Only
// their allocation is locked; hooks belong to the main thread. A hook may
// remove itself or others while it runs; hooks added meanwhile run from the
// next message on.
class TPrivateHookManager : public THookManager {
 public:
  static constexpr uint32_t FirstMessage = 5120;

  void Create();

  uint32_t AllocMessage() override;
  uint32_t RegisterMessage(const UnicodeString& name) override;
  TMsgHook* AddWindowHook(const void* owner, THookMethod method) override;
  void RemoveWindowHook(const void* owner, THookMethod method) override;
  void HookMessages(const void* owner, std::span<const uint32_t> messages, THookMethod method) override;
  void UnhookMessages(const void* owner, std::span<const uint32_t> messages, THookMethod method) override;
  void CallHooks(const void* owner, HWND wnd, TWndMessage& message, bool& handled) override;
  TMsgHook* AddAfterHook(const void* owner, THookMethod method) override;
  void RemoveAfterHook(const void* owner, THookMethod method) override;
  void CallAfterHooks(const void* owner, HWND wnd, TWndMessage& message) override;

 protected:
  void Dispose() override;

 private:
  uint32_t AllocLocked(const UnicodeString& name);

  std::mutex Lock;
  TUserMsgInfo* UserMsgs = nullptr;
  uint32_t NextMsg = FirstMessage;
  std::map<UnicodeString, TUserMsgInfo*> Names;
  std::array<TMsgHook*, 256> Buckets{};
  TMsgHook* WindowHooks = nullptr;
  TMsgHook* AfterHooks = nullptr;
};

// The process-wide hook manager (made at unit start).
TPrivateHookManager* HookManager();

void InitWinHooks();
void DoneWinHooks();
