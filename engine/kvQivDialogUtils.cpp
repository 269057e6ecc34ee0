#include "engine/kvQivDialogUtils.h"

#include <string_view>

#include "core/kvIni.h"
#include "core/kvTempManager.h"
#include "core/sxExceptions.h"
#include "engine/kvBmpWriter.h"
#include "engine/kvCommandUtils.h"
#include "imaging/kvImage.h"
#include "show/container/kvQivSource2.h"
#include "ui/kvFrameInputBox.h"

UnicodeString PrintFolder;
TInputBoxProc InputBoxProc = ShowInputBox;

namespace {

// Compared when a show asks for a password but names none: control
// characters that no edit takes, so such a show never opens.
constexpr std::u16string_view NoPasswordSet = u"\x01{6F1E2A4C-93B7-4D05-8E62-C1A9F03B7D58}\x01no password kept\x01";
static_assert(NoPasswordSet.size() == 57);

}  // namespace

bool PasswordRefused(TFormServices* services, TIniFile* project) {
  Assert(project != nullptr, u"", "kvQivDialogUtils", 41);
  if (!project->ReadBool(u"Main", u"opt_usepass", false)) return false;
  // Without a prompt nobody can answer: the show stays closed.
  if (!InputBoxProc) return true;
  UnicodeString answer;
  bool ok =
      InputBoxProc(services, answer, u"", project->ReadString(u"Main", u"opt_lng_password_label", u"Enter password:"),
                   project->ReadString(u"Main", u"opt_lng_password_caption", u"Password required"),
                   project->ReadString(u"Main", u"opt_lng_button_ok", u"OK"),
                   project->ReadString(u"Main", u"opt_lng_button_cancel", u"Cancel"), true);
  return !ok || answer != project->ReadString(u"Main", u"opt_pass", UnicodeString(NoPasswordSet));
}

bool AccessGranted(TFormServices* services, TQivSource* source) {
  if (!source || !source->Project) return false;
  return !PasswordRefused(services, source->Project.get());
}

void PrintFrame(TFormServices* /*services*/, TImage* image, int32_t /*slideIndex*/) {
  if (!image) return;
  if (PrintFolder.empty()) {
    // Without a folder there is nowhere to print from: the print is dropped.
    try {
      CreateTempFolder(PrintFolder, true);
    } catch (const Exception&) {
      PrintFolder.clear();
    }
    if (PrintFolder.empty()) return;
  }
  TGUID guid;
  NewGuid(guid);
  UnicodeString fileName = PrintFolder + GuidToStr(guid) + u".bmp";
  if (WriteBmpFile(image->GetBitmap(), fileName)) PrintFile(fileName);
}

void DoneKvQivDialogUtils() { PrintFolder.clear(); }
