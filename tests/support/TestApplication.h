// An application whose posted events the test dispatches by hand from its
// own thread (the post boxes of the slide loader go through it); the
// window-system parts do nothing.
#pragma once

#include "core/kvApplication.h"
#include "platform/win/kvAppPostman.h"

class TTestApplication : public TApplication {
 public:
  void Create() {
    TApplication::Create();
    if (!AppPostman()) InitKvAppPostman();
  }
  void Shutdown() override {}
  bool GetTerminated() override { return Terminated; }
  UnicodeString GetTitle() override { return u""; }
  void SetTitle(const UnicodeString&) override {}
  void Initialize() override {}
  void Run() override {}
  void ProcessMessages() override { DispatchAllPosted(); }
  void AddWaiter(TRefObject*) override {}
  void RemoveWaiter(TRefObject*) override {}
  // The test dispatches from its own thread.
  bool WakeOwner(int32_t) override { return true; }

 protected:
  // The postman binds its event to an application: the next one may come
  // at the same address.
  void Dispose() override {
    if (AppPostman()) AppPostman()->ApplicationGone(this);
    TApplication::Dispose();
  }
};
