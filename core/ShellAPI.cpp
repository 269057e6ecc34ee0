/*
 * Holds the installed shell implementation and the default returned while ShellAPIClass is nil.
 * The default starts nothing and finds no folders, programs or files.
 */
#include "core/ShellAPI.h"

TShellAPI* ShellAPIClass = nullptr;

namespace {
class TNoShellAPI final : public TShellAPI {
 public:
  UnicodeString GetSpecialFolderPath(int32_t) override { return UnicodeString(); }
  void OpenDocument(const UnicodeString&) override {}
  int32_t ShellExecute(const UnicodeString&, const UnicodeString&, const UnicodeString&, const UnicodeString&,
                       int32_t) override {
    // 31 is at most 32, so callers see every start as failed.
    return SE_ERR_NOASSOC;
  }
  UnicodeString FindProgram(const UnicodeString&, const UnicodeString&) override { return UnicodeString(); }
  int32_t ProbeExecute(const UnicodeString&, const UnicodeString&, UnicodeString& program) override {
    // program is cleared so that a caller's earlier value cannot be read as the program that would
    // run.
    program.clear();
    return SE_ERR_NOASSOC;
  }
  TProgramFile ExamineFile(const UnicodeString&, const UnicodeString&) override { return TProgramFile(); }
};
}  // namespace

TShellAPI& ShellAPI() {
  static TNoShellAPI none;
  TShellAPI* api = ShellAPIClass;
  return api ? *api : none;
}
