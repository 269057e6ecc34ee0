// Shared set-up of the engine tests: an application whose posted events
// the test dispatches by hand (the post boxes of the slide loader go
// through it), a draw controller with a device the test switches and a
// recording composer, and an engine on a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/kvApplication.h"
#include "core/sxLog.h"
#include "engine/kvQivEngine2.h"
#include "tests/engine/EngineTestAccess.h"
#include "tests/support/FakeSlideSupplier.h"
#include "tests/support/RecordingComposer.h"
#include "tests/support/TestApplication.h"

// Dispatches the application's events until done() holds (10 s at most).
inline bool PumpUntil(TApplication* app, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    app->DispatchAllPosted();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class TKeptLinesLog : public TLog {
 public:
  void Output(const UnicodeString& text) override {
    std::lock_guard guard(Lock);
    Lines.push_back(UnicodeToStdUtf8(text));
  }
  int32_t Count(const std::string& prefix) {
    std::lock_guard guard(Lock);
    int32_t n = 0;
    for (const std::string& line : Lines) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  std::mutex Lock;
  std::vector<std::string> Lines;
};

// A controller whose screen and composer have a device when the test says
// so; frames go to the recording composer.
class TFakeDrawController : public TQivDrawController {
 public:
  void Create() {
    TQivDrawController::Create(nullptr);
    SetViewRect(TRect{0, 0, 800, 600});
  }
  bool DrawRoot(TRootItem* root, const TDrawParams&, TFramePurpose purpose) override {
    if (OnDraw && purpose != TFramePurpose::CodeOnly) OnDraw();
    root->DrawWith(&Composer);
    if (purpose == TFramePurpose::CodeOnly) {
      ++UnseenFrames;
      return true;
    }
    // Drawn items take their frame's values, as a real draw leaves them.
    for (const TRootItem::TSlot& slot : root->Slots)
      if (slot.Item) slot.Item->Changed = slot.Item->ContentChanged = 0;
    ++Frames;
    return true;
  }
  // Drawer, once HasDrawer (the composer had a device).
  T3DDrawer* GetDrawer() override { return HasDrawer ? Drawer : nullptr; }

  bool Device = true;
  bool ComposerDevice = true;
  bool DrawerMade = false;
  T3DDrawer* Drawer = nullptr;  // not owned
  std::atomic<bool> HasDrawer{false};
  int32_t Frames = 0;
  int32_t UnseenFrames = 0;
  TRecordingComposer Composer;
  // Called as a frame to be seen is drawn, before Frames counts it (the
  // draw's own cost, on a clock the test moves).
  std::function<void()> OnDraw;

 protected:
  TDeviceChecks CheckDevices() override { return {true, Device, DrawerMade, ComposerDevice}; }
  void MakeDrawer() override { DrawerMade = true; }
};

// The engine with the fake controller; without WithPlayer it runs silent
// on a program clock the test moves.
class TTestEngine : public TQivEngine {
 public:
  static inline bool WithPlayer = false;
  static inline bool FailPlayer = false;

  TFakeDrawController* Controller() {
    return static_cast<TFakeDrawController*>(TEngineTestAccess::DrawController(this));
  }
  double Clock = 100000;

 protected:
  TRef<TQivDrawController> MakeDrawController(T3DScreen*) override { return New<TFakeDrawController>(); }
  TRef<TQivMusicPlayer> MakeMusicPlayer(TQivSource* source) override {
    if (FailPlayer) throw Exception(u"No sound device");
    if (!WithPlayer) return nullptr;
    return TQivEngine::MakeMusicPlayer(source);
  }
  double ProgramClock() override { return Clock; }
};
