// The file dialogs on the desktop: zenity's file chooser, started without a
// shell, its answer read from its output. Without zenity every dialog
// answers false.
#pragma once

#include <string>
#include <vector>

#include "platform/win/winFileDialogs.h"

// zenity's arguments for a request (after the program name).
std::vector<std::string> ZenityArguments(const TFileDialogRequest& request);
// Runs the chooser; cancel, a failure or no answer give false.
bool RunZenityDialog(HWND owner, const TFileDialogRequest& request, std::vector<UnicodeString>& paths);

// The file-dialog contract on zenity, installed by the unit.
class THostFileDialogs : public TFileDialogAPI {
 public:
  bool Run(HWND owner, const TFileDialogRequest& request, std::vector<UnicodeString>& paths) override {
    return RunZenityDialog(owner, request, paths);
  }
};
// The program run in place of "zenity" (found on PATH); tests give a stand-in.
void SetFileDialogProgram(const std::string& program);

void InitHostFileDialogs();
void DoneHostFileDialogs();
