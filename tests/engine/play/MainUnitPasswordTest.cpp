// The access step of the main form: a show that asks for a password opens
// only after the right answer; a wrong answer or a cancel leaves the show
// that plays (or, at start-up, no show) and says nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "engine/MainUnit.h"
#include "engine/kvQivDialogUtils.h"
#include "show/container/kvQivLoader2.h"
#include "show/model/kvObjectActions.h"
#include "tests/engine/play/PlayTestUtils.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/TempFolder.h"

namespace {

// Answers the prompt as the test says; counts the prompts and keeps the
// owner they were shown over.
struct TAnswer {
  static inline bool Ok = true;
  static inline UnicodeString Text;
  static inline int32_t Prompts = 0;
  static inline TFormServices* Owner = nullptr;

  static bool Run(TFormServices* owner, UnicodeString& text, const UnicodeString&, const UnicodeString&,
                  const UnicodeString&, const UnicodeString&, const UnicodeString&, bool) {
    ++Prompts;
    Owner = owner;
    if (Ok) text = Text;
    return Ok;
  }
};

std::vector<std::string>& PasswordBoxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

// One slide of a second in a small window; main: more lines of [Main].
void WritePasswordShow(const std::filesystem::path& file, const std::string& main) {
  std::string project =
      "[Main]\r\nQivVersion=5.0.1\r\nopt_scr_full=0\r\nopt_scr_width=320\r\nopt_scr_height=180\r\n"
      "opt_withoutborder=0\r\nopt_repeat=close\r\nopt_pausewheninactive=0\r\n" +
      main + "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=1000\r\n[Slide1]\r\nslideid=one\r\n";
  WriteTestContainer(file, {"--version", "5.0.1", "--entry", "Project.qiv", "0", project});
}

class MainUnitPassword : public TMainFormTest {
 protected:
  void SetUp() override {
    PasswordBoxes().clear();
    SavedSink = StartupErrorSink;
    StartupErrorSink = [](const UnicodeString&, const UnicodeString& text) {
      PasswordBoxes().push_back(UnicodeToStdUtf8(text));
    };
    DrawnErrorBoxes = false;
    SavedPrompt = InputBoxProc;
    InputBoxProc = &TAnswer::Run;
    TAnswer::Prompts = 0;
    Folder = ExcludeTrailingBackslash(Temp.Path());
    WritePasswordShow(Temp.HostPath() / "open.qivshow", "");
    WritePasswordShow(Temp.HostPath() / "locked.qivshow", "opt_usepass=1\r\nopt_pass=Secret\r\n");
  }
  void TearDown() override {
    InputBoxProc = SavedPrompt;
    StartupErrorSink = SavedSink;
    DrawnErrorBoxes = true;
  }

  // Once a window other than the main form's is active (the prompt), types
  // text into it and presses key.
  void AnswerTheDrawnPrompt(const UnicodeString& text, uint16_t key) {
    InputBoxProc = SavedPrompt;
    Answerer.Interval = 30;
    Answerer.Callback = [this, text, key](TTimerEvent*) {
      HWND wnd = WindowSystem().GetActiveWindow();
      auto* services = static_cast<TDrawFormServices*>(Form->Services);
      if (!wnd || wnd == services->Form->Controller->GetHandle()) return;
      for (char16_t ch : text) WindowSystem().PostMessage(wnd, WM_CHAR, ch, 0);
      WindowSystem().PostMessage(wnd, WM_KEYDOWN, key, 0);
      ++TAnswer::Prompts;
      Answerer.Stop();
    };
    Answerer.SetActive(true);
  }

  UnicodeString ShowFile(const UnicodeString& name) { return Folder + u"\\" + name; }
  bool MakeFormFor(const UnicodeString& name) { return MakeForm(u"-exename \"" + ShowFile(name) + u"\""); }

  TTempFolder Temp;
  UnicodeString Folder;
  TStartupErrorSink SavedSink = nullptr;
  TInputBoxProc SavedPrompt = nullptr;
  TMultiTimerLink Answerer;
};

TEST_F(MainUnitPassword, AnotherShowOpensOnlyAfterTheRightAnswer) {
  if (!MakeFormFor(u"open.qivshow")) GTEST_SKIP() << "one show per process";
  ASSERT_TRUE(Form->Start());
  EXPECT_EQ(TAnswer::Prompts, 0) << "a show without a password asks nothing";
  TQivShowLocator* first = Form->Show.get();
  struct TCase {
    bool Ok;
    const char16_t* Text;
    bool Opens;
  } cases[] = {{true, u"secret", false}, {false, u"Secret", false}, {true, u"", false}, {true, u"Secret", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(UnicodeToStdUtf8(c.Text) + (c.Ok ? " ok" : " cancel"));
    TAnswer::Ok = c.Ok;
    TAnswer::Text = c.Text;
    TAnswer::Prompts = 0;
    TQivActionInfo action;
    action.Code = pcRunPresentationAndReturn;
    action.Text = ShowFile(u"locked.qivshow");
    EXPECT_EQ(Form->ExecuteAction(action), c.Opens);
    EXPECT_EQ(TAnswer::Prompts, 1);
    EXPECT_EQ(TAnswer::Owner, Form->Services);
    EXPECT_TRUE(PasswordBoxes().empty()) << "a refusal is not an error";
    EXPECT_FALSE(Application->Terminated);
    EXPECT_FALSE(Form->Viewer->Paused);
    if (c.Opens) {
      EXPECT_EQ(Form->ShowPath, ShowFile(u"locked.qivshow"));
      EXPECT_EQ(Form->RunStack.size(), 1u);
    } else {
      // The show that was playing plays on.
      EXPECT_EQ(Form->Show.get(), first);
      EXPECT_EQ(Form->ShowPath, ShowFile(u"open.qivshow"));
      EXPECT_TRUE(Form->RunStack.empty());
    }
  }
}

TEST_F(MainUnitPassword, ACancelAtStartUpOpensNothing) {
  if (!MakeFormFor(u"locked.qivshow")) GTEST_SKIP() << "one show per process";
  TAnswer::Ok = false;
  TAnswer::Text = u"Secret";
  EXPECT_FALSE(Form->Start());
  EXPECT_EQ(TAnswer::Prompts, 1);
  EXPECT_EQ(Form->Show, nullptr);
  EXPECT_TRUE(Form->ShowPath.empty());
  EXPECT_TRUE(PasswordBoxes().empty());
}

// The drawn prompt itself: the typed password and Enter open the show, Esc
// opens nothing.
TEST_F(MainUnitPassword, TheDrawnPromptOpensOnEnterWithTheRightPassword) {
  if (!MakeFormFor(u"locked.qivshow")) GTEST_SKIP() << "one show per process";
  AnswerTheDrawnPrompt(u"Secret", VK_RETURN);
  EXPECT_TRUE(Form->Start());
  EXPECT_EQ(TAnswer::Prompts, 1);
  EXPECT_EQ(Form->ShowPath, ShowFile(u"locked.qivshow"));
}

TEST_F(MainUnitPassword, EscInTheDrawnPromptOpensNothing) {
  if (!MakeFormFor(u"locked.qivshow")) GTEST_SKIP() << "one show per process";
  AnswerTheDrawnPrompt(u"Secret", VK_ESCAPE);
  EXPECT_FALSE(Form->Start());
  EXPECT_EQ(TAnswer::Prompts, 1);
  EXPECT_EQ(Form->Show, nullptr);
}

}  // namespace
