// The main form in this process, made as the program makes it. One show
// runs per process (the application's loop ends once): ctest runs each
// test on its own, and a later test in the same process (the program run
// whole) skips.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "engine/MainUnit.h"
#include "platform/win/winApplication.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameMessageBox.h"

// The plays time keys and ends on the monotonic clock.
using TClock = std::chrono::steady_clock;

class TMainFormTest : public ::testing::Test {
 protected:
  // Whether this process made its form already or ended its application:
  // a later test skips. (A second form would share the first one's
  // application, timers and show.)
  static bool ShowRanBefore() {
    return FormMade() || (Application && (Application->Terminated || Application->GetTerminated()));
  }

  // The application and the form for the program's command line; false
  // (the test skips) when the process ran its show already.
  bool MakeForm(const UnicodeString& commandLine) { return MakeForm(New<TPlayerCommandLine>(commandLine)); }
  // The same for the program's arguments as the system passes them.
  bool MakeForm(const std::vector<UnicodeString>& arguments) {
    return MakeForm(New<TPlayerCommandLine>(std::span<const UnicodeString>(arguments)));
  }
  bool MakeForm(TRef<TPlayerCommandLine> commandLine) {
    if (ShowRanBefore()) return false;
    FormMade() = true;
    SetProgramCommandLine(commandLine.get());
    CreateWinApplication();
    TRef<TFormServices> services = CreateFormServices(1, false);
    services->CloseAction = 1;
    // Kept to the end of the process, as the program keeps its form.
    Form = New<TMainForm>(services.get()).Detach();
    services.Detach();
    return true;
  }

  // Runs the application until the form closes; milliseconds it took.
  int64_t Play() {
    auto started = std::chrono::steady_clock::now();
    if (!Form->Services->IsVisible()) Form->Services->ShowForm();
    Application->Run();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  }

  // Runs watch after each of the viewer's ticks; the tick's answer goes on
  // to the pump unchanged.
  static void AfterEachTick(TQivShowViewer* viewer, std::function<void()> watch) {
    TAnimatorTick tick = viewer->Animator->OnTick;
    viewer->Animator->OnTick = [tick, watch = std::move(watch)](double time, bool stopped) {
      const TStepResult step = tick(time, stopped);
      watch();
      return step;
    };
  }

  TMainForm* Form = nullptr;

 private:
  static bool& FormMade() {
    static bool made = false;
    return made;
  }
};

// The box shown now besides the show's window, and its window; nil when
// none is. Without a window manager the box need not be the active window.
inline TFrameMessageBox* ShownBox(HWND showWindow, HWND& boxWindow) {
  for (TKvForm* each = FirstForm(); each; each = each->Next) {
    auto* form = dynamic_cast<TServiceForm*>(each);
    if (!form || !form->Controller || !form->Services || !form->Services->IsVisible()) continue;
    HWND window = HWND(form->Controller->GetHandle());
    auto* box = dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild());
    if (box && window != showWindow) {
      boxWindow = window;
      return box;
    }
  }
  return nullptr;
}

// A person's script over the show's boxes calls it on every tick with the
// box shown now (nil: none): a box up longer than limitMs fails the test
// and is closed, so that an answer the box did not take ends the test
// instead of holding it without end.
class TBoxLimit {
 public:
  explicit TBoxLimit(int64_t limitMs) : LimitMs(limitMs) {}
  void Check(TFrameMessageBox* box) {
    if (box != Box) {
      Box = box;
      Since = GetTimeMs();
    } else if (box && GetTimeMs() - Since > LimitMs) {
      ADD_FAILURE() << "a box stayed up " << LimitMs << " ms: its answer did not take";
      Since = INT64_MAX / 2;
      box->Services->Close(0);
    }
  }

 private:
  int64_t LimitMs;
  TFrameMessageBox* Box = nullptr;
  int64_t Since = 0;
};
