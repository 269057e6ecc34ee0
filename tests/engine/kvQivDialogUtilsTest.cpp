/*
 * Tests printing a frame and the password prompt. PrintFrame is expected to write each frame as a
 * new bitmap file in PrintFolder and pass it to the shell's print verb, which TRecordingShell
 * records; the tests then read the file back through its host path to check its signature and
 * size. The password tests replace InputBoxProc with TPrompt::Run, whose static fields script the
 * answer and record what was asked, and restore the old procedure after each test.
 */
#include "engine/kvQivDialogUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sxFileUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"
#include "platform/host/HostPath.h"
#include "tests/core/IniTestUtils.h"
#include "tests/support/GuidText.h"
#include "tests/support/PlatformFakes.h"
#include "tests/ui/FakeFormServices.h"

namespace {

// Records what reaches the shell; nothing is printed.
class TRecordingShell : public TFakeShellAPI {
 public:
  // Keeps the whole call as "verb|file|parameters|folder|showCommand" and the file on its own, and
  // reports the program as started, so the caller sees a successful print.
  int32_t ShellExecute(const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                       const UnicodeString& folder, int32_t showCommand) override {
    Calls.push_back(UnicodeToStdUtf8(verb + u"|" + file + u"|" + parameters + u"|" + folder + u"|") +
                    std::to_string(showCommand));
    Files.push_back(file);
    return SE_STARTED;
  }
  std::vector<std::string> Calls;
  std::vector<UnicodeString> Files;
};

class kvQivDialogUtils : public testing::Test {
 protected:
  void TearDown() override { DoneKvQivDialogUtils(); }

  // A 4 x 3 bitmap of the given pixel format, wrapped as an image; its size fixes the file sizes
  // checked below.
  TRef<TImage> Frame(TPixelFormat* format) {
    TRef<TSysBitmap> bitmap = NewSysBitmap(4, 3, format);
    return ImageFromBitmap(bitmap.get(), true, u"frame");
  }

  // A path that cannot be converted fails the test and returns an empty string.
  std::string HostFile(const UnicodeString& path) {
    std::string host;
    EXPECT_TRUE(ToHostPath(path, host));
    return host;
  }

  TRecordingShell Shell;
};

TEST_F(kvQivDialogUtils, EachPrintWritesANewFileInOneFolderAndPrintsIt) {
  PrintFrame(nullptr, Frame(PixelFormatA8R8G8B8).get(), 0);
  PrintFrame(nullptr, Frame(PixelFormatB8G8R8).get(), 7);
  ASSERT_EQ(Shell.Files.size(), 2u);
  EXPECT_NE(Shell.Files[0], Shell.Files[1]);
  for (size_t i = 0; i < 2; ++i) {
    const UnicodeString& file = Shell.Files[i];
    EXPECT_EQ(ExtractFilePath(file), PrintFolder);
    std::string name = UnicodeToStdUtf8(ExtractFileName(file));
    // 38 characters of braced upper-case GUID plus ".bmp" make 42.
    EXPECT_TRUE(name.size() == 42 && name.ends_with(".bmp") && IsBracedUpperGuid(name.substr(0, 38), '{', '}'))
        << UnicodeToStdUtf8(file);
    EXPECT_EQ(Shell.Calls[i], "print|" + UnicodeToStdUtf8(file) + "|||1");  // the normal show command
    std::ifstream stored(HostFile(file), std::ios::binary);
    char signature[2] = {};
    stored.read(signature, 2);
    EXPECT_EQ(std::string(signature, 2), "BM");
  }
  // A 54-byte header plus pixels: 32-bit rows are 4 x 4 bytes over 3 rows, 48 bytes (102 in all);
  // 24-bit rows are 12 bytes, already a multiple of 4 so unpadded, 36 bytes (90 in all).
  EXPECT_EQ(std::filesystem::file_size(HostFile(Shell.Files[0])), 54u + 4 * 4 * 3);
  EXPECT_EQ(std::filesystem::file_size(HostFile(Shell.Files[1])), 54u + 12 * 3);
}

TEST_F(kvQivDialogUtils, NothingIsPrintedWithoutAFrameTheWriterTakes) {
  // A null frame does not even set up the print folder.
  PrintFrame(nullptr, nullptr, 0);
  EXPECT_TRUE(PrintFolder.empty());
  // Y8 is a format the bitmap writer refuses, so the shell is never called.
  PrintFrame(nullptr, Frame(PixelFormatY8).get(), 0);
  EXPECT_TRUE(Shell.Calls.empty());
}

// ---- The password prompt ----

// Answers the prompt as the test says and records what it was asked.
struct TPrompt {
  static inline bool Ok = true;
  static inline UnicodeString Answer;
  static inline int32_t Calls = 0;
  static inline UnicodeString Asked;  // text|choices|prompt|caption|ok|cancel|password, then the owner
  static inline TFormServices* Owner = nullptr;

  static bool Run(TFormServices* owner, UnicodeString& text, const UnicodeString& choices, const UnicodeString& prompt,
                  const UnicodeString& caption, const UnicodeString& okCaption, const UnicodeString& cancelCaption,
                  bool password) {
    ++Calls;
    Owner = owner;
    // The last field is "masked" or "plain", from the password flag.
    Asked = text + u"|" + choices + u"|" + prompt + u"|" + caption + u"|" + okCaption + u"|" + cancelCaption + u"|" +
            (password ? u"masked" : u"plain");
    // A cancelled box leaves the text as it was.
    if (Ok) text = Answer;
    return Ok;
  }
};

class kvQivDialogUtilsPassword : public testing::Test {
 protected:
  void SetUp() override {
    // Kept so TearDown can put back the procedure the rest of the program uses.
    Saved = InputBoxProc;
    InputBoxProc = &TPrompt::Run;
    TPrompt::Calls = 0;
    TPrompt::Asked.clear();
  }
  void TearDown() override { InputBoxProc = Saved; }

  TInputBoxProc Saved = nullptr;
};

// The prompt appears only when opt_usepass is 1, and only a typed answer equal to opt_pass, with
// the same case and no extra spaces, followed by OK, opens the show.
TEST_F(kvQivDialogUtilsPassword, OnlyTheExactPasswordWithOkOpensTheShow) {
  struct TCase {
    const char* Main;
    bool Ok;
    const char16_t* Answer;
    bool Refused;
    int32_t Calls;
  } cases[] = {
      {"", true, u"", false, 0},
      {"opt_usepass=0\r\nopt_pass=secret\r\n", true, u"", false, 0},
      {"opt_usepass=1\r\nopt_pass=secret\r\n", true, u"secret", false, 1},
      {"opt_usepass=1\r\nopt_pass=secret\r\n", true, u"Secret", true, 1},
      {"opt_usepass=1\r\nopt_pass=secret\r\n", true, u"secret ", true, 1},
      {"opt_usepass=1\r\nopt_pass=secret\r\n", true, u"", true, 1},
      {"opt_usepass=1\r\nopt_pass=secret\r\n", false, u"secret", true, 1},
      // An empty password is a password: OK with nothing typed.
      {"opt_usepass=1\r\nopt_pass=\r\n", true, u"", false, 1},
      // Asking without naming a password keeps the show closed.
      {"opt_usepass=1\r\n", true, u"", true, 1},
      {"opt_usepass=1\r\n", true, u"secret", true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Main) + (c.Ok ? " ok " : " cancel ") + UnicodeToStdUtf8(c.Answer));
    // Each case's lines go under a [Main] section header.
    TRef<TIniFile> project = LoadIni("[Main]\r\n" + std::string(c.Main));
    // Reset for each case, because SetUp clears the count only once per test.
    TPrompt::Calls = 0;
    TPrompt::Ok = c.Ok;
    TPrompt::Answer = c.Answer;
    EXPECT_EQ(PasswordRefused(nullptr, project.get()), c.Refused);
    EXPECT_EQ(TPrompt::Calls, c.Calls);
  }
}

TEST_F(kvQivDialogUtilsPassword, ThePromptIsMaskedEmptyAndWordedByTheShow) {
  TPrompt::Ok = false;
  TRef<TIniFile> plain = LoadIni("[Main]\r\nopt_usepass=1\r\n");
  PasswordRefused(nullptr, plain.get());
  // With no opt_lng_ keys the default wording is used, and the text starts empty.
  EXPECT_EQ(TPrompt::Asked, u"||Enter password:|Password required|OK|Cancel|masked");
  TRef<TIniFile> worded = LoadIni(
      "[Main]\r\nopt_usepass=1\r\nopt_lng_password_label=Mot de passe :\r\nopt_lng_password_caption=Acces\r\n"
      "opt_lng_button_ok=Entrer\r\nopt_lng_button_cancel=Annuler\r\n");
  TRef<TFakeServices> owner = New<TFakeServices>(1);
  PasswordRefused(owner.get(), worded.get());
  EXPECT_EQ(TPrompt::Asked, u"||Mot de passe :|Acces|Entrer|Annuler|masked");
  EXPECT_EQ(TPrompt::Owner, owner.get());
}

TEST_F(kvQivDialogUtilsPassword, WithoutAPromptOrAProjectNothingOpens) {
  TRef<TIniFile> project = LoadIni("[Main]\r\nopt_usepass=1\r\nopt_pass=\r\n");
  // With no prompt procedure, a show that asks for a password is refused, even when the password
  // is empty.
  InputBoxProc = nullptr;
  EXPECT_TRUE(PasswordRefused(nullptr, project.get()));
  TRef<TIniFile> open = LoadIni("[Main]\r\n");
  EXPECT_FALSE(PasswordRefused(nullptr, open.get()));
  // A null project grants no access; PasswordRefused on a null project throws an assertion failure
  // instead.
  EXPECT_FALSE(AccessGranted(nullptr, nullptr));
  EXPECT_THROW(PasswordRefused(nullptr, nullptr), EAssertionFailed);
}

}  // namespace
