// A file chooser for the dialogs' tests: answers every request with the
// paths it was given and remembers the request and its owner window.
#pragma once

#include <functional>
#include <vector>

#include "platform/win/winFileDialogs.h"
#include "tests/support/PlatformFakes.h"

struct TFakeChooser {
  static inline bool Confirm = true;
  static inline std::vector<UnicodeString> Answer;
  static inline TFileDialogRequest Last;
  static inline HWND LastOwner = 0;
  static inline int32_t Calls = 0;
  // Runs while the chooser is "open" (the user browsing).
  static inline std::function<void()> WhileOpen;
  static bool Run(HWND owner, const TFileDialogRequest& request, std::vector<UnicodeString>& paths) {
    ++Calls;
    Last = request;
    LastOwner = owner;
    if (WhileOpen) WhileOpen();
    paths = Answer;
    return Confirm;
  }
  static void Reset() {
    Confirm = true;
    Answer.clear();
    Last = {};
    LastOwner = 0;
    Calls = 0;
    WhileOpen = nullptr;
  }
};

// Installs the fake chooser for a scope, reset.
class TFakeChooserInstalled : public TFileDialogAPI {
 public:
  TFakeChooserInstalled() { TFakeChooser::Reset(); }
  ~TFakeChooserInstalled() override { TFakeChooser::Reset(); }
  bool Run(HWND owner, const TFileDialogRequest& request, std::vector<UnicodeString>& paths) override {
    return TFakeChooser::Run(owner, request, paths);
  }

 private:
  TInstalledAPI<TFileDialogAPI> Installed{FileDialogAPIClass, this};
};
