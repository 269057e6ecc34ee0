/*
 * Adapts the core's shell contract to the desktop. One static THostShell sends special-folder
 * lookups to the XDG lookup, opening a document to the viewer, and execution, program lookup and
 * file examination to the desktop helpers. InitHostShell installs it as ShellAPIClass and
 * DoneHostShell clears the pointer, so calls through ShellAPIClass belong between the two.
 */
#include "platform/host/HostShell.h"

#include "core/ShellAPI.h"
#include "platform/host/HostDesktop.h"
#include "platform/host/HostShellFolders.h"

namespace {
class THostShell final : public TShellAPI {
 public:
  UnicodeString GetSpecialFolderPath(int32_t csidl) override { return ::GetSpecialFolderPath(csidl); }
  // The path goes over as UTF-8 because the viewer takes a narrow C string.
  void OpenDocument(const UnicodeString& path) override { OpenDocumentWithViewer(UnicodeToStdUtf8(path).c_str()); }
  int32_t ShellExecute(const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                       const UnicodeString& folder, int32_t) override {
    // The desktop places the windows of what it starts: no show command.
    return ShellExecuteOnDesktop(verb, file, parameters, folder);
  }
  UnicodeString FindProgram(const UnicodeString& file, const UnicodeString& folder) override {
    return ProgramOnDesktop(file, folder);
  }
  int32_t ProbeExecute(const UnicodeString& file, const UnicodeString& folder, UnicodeString& program) override {
    return ProbeExecuteOnDesktop(file, folder, program);
  }
  TProgramFile ExamineFile(const UnicodeString& file, const UnicodeString& folder) override {
    return ExamineFileOnDesktop(file, folder);
  }
};
}  // namespace

void InitHostShell() {
  static THostShell shell;
  ShellAPIClass = &shell;
}

void DoneHostShell() { ShellAPIClass = nullptr; }
