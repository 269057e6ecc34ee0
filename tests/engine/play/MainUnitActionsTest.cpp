// The main form's actions on small shows built here: links and programs
// reach the shell (recorded, nothing starts), other shows open in the
// window, the return stack brings the first show back, and the window's
// close runs a program or a show on exit.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "core/sxFileUtils.h"
#include "engine/MainUnit.h"
#include "engine/kvMainFormSlides.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/kvForms.h"
#include "platform/win/winWndAPI.h"
#include "show/container/kvQivLoader2.h"
#include "show/container/kvQivSource2.h"
#include "tests/engine/EngineTestAccess.h"
#include "tests/engine/play/PlayTestUtils.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/PlatformFakes.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/support/StandInShell.h"
#include "tests/support/TempFolder.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameMessageBox.h"

namespace {

std::string Utf8(const UnicodeString& text) { return UnicodeToStdUtf8(text); }

// Records every start as "file|parameters|folder" and answers the scripted
// results in turn (started once the script runs out).
class TRecordingShell : public TFakeShellAPI {
 public:
  int32_t ShellExecute(const UnicodeString&, const UnicodeString& file, const UnicodeString& parameters,
                       const UnicodeString& folder, int32_t) override {
    Calls.push_back(Utf8(file + u"|" + parameters + u"|" + folder));
    EndedBeforeStart.push_back(Application && Application->Terminated);
    if (Results.empty()) return SE_STARTED;
    int32_t result = Results.front();
    Results.pop_front();
    return result;
  }
  std::vector<std::string> Calls;
  std::vector<bool> EndedBeforeStart;
  std::deque<int32_t> Results;
};

// Error boxes of the main form, collected instead of shown.
std::vector<std::string>& Boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

// Three slides of one second, named one, two and three, in a 320 x 180
// window; the show closes at its end. main: more lines of [Main].
std::string ProjectText(const std::string& main, const std::string& version = "5.0.1", const std::string& slide2 = "") {
  return "[Main]\r\nQivVersion=" + version +
         "\r\nopt_scr_full=0\r\nopt_scr_width=320\r\nopt_scr_height=180\r\nopt_withoutborder=0\r\n"
         "opt_repeat=close\r\nopt_pausewheninactive=0\r\n" +
         main +
         "[Times]\r\nopt_slidescount=3\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\n"
         "opt_synchpos3=3000\r\n[Slide1]\r\nslideid=one\r\n[Slide2]\r\nslideid=two\r\n" +
         slide2 + "[Slide3]\r\nslideid=three\r\n";
}

void WriteShow(const std::filesystem::path& file, const std::string& main = "", const std::string& version = "5.0.1",
               const std::string& slide2 = "") {
  std::filesystem::create_directories(file.parent_path());
  WriteTestContainer(file, {"--version", version, "--entry", "Project.qiv", "0", ProjectText(main, version, slide2)});
}

class MainUnitActions : public TMainFormTest {
 protected:
  void SetUp() override {
    Boxes().clear();
    SavedSink = StartupErrorSink;
    StartupErrorSink = [](const UnicodeString& caption, const UnicodeString& text) {
      (void)caption;
      Boxes().push_back(Utf8(text));
    };
    // Collected, never drawn: a drawn box would wait for a click.
    DrawnErrorBoxes = false;
    Folder = ExcludeTrailingBackslash(Temp.Path());
    WriteShow(Temp.HostPath() / "a.qivshow");
    WriteShow(Temp.HostPath() / "b.qivshow");
  }
  void TearDown() override {
    StartupErrorSink = SavedSink;
    DrawnErrorBoxes = true;
    ErrorBoxShown = false;
  }

  UnicodeString ShowFile(const UnicodeString& name) { return Folder + u"\\" + name; }

  // The form for the show of that file (false when the process already
  // ended its application).
  bool MakeFormFor(const UnicodeString& name, const char16_t* kind = u"exename") {
    return MakeForm(std::vector<UnicodeString>{u"-" + UnicodeString(kind), ShowFile(name)});
  }

  static TQivActionInfo Action(int32_t code, const UnicodeString& text = u"", int32_t value = 0) {
    TQivActionInfo action;
    action.Code = code;
    action.Value = value;
    action.Text = text;
    return action;
  }

  // The program asked its loop to end.
  bool Ended() { return Application->Terminated; }

  TTempFolder Temp;
  UnicodeString Folder;
  TRecordingShell Shell;
  TStartupErrorSink SavedSink = nullptr;
};

// A program on the search path that the show names, a desktop with a
// display to ask on, and the boxes that ask: each is noted (its text and
// whether the program had ended by then) and answered as a person would.
class MainUnitConsent : public MainUnitActions {
 protected:
  class TDisplayDesktop : public TWndAPI {
   public:
    bool HasDisplay() override { return true; }
  };

  void SetUp() override {
    MainUnitActions::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(Temp.HostPath() / "bin");
    fs::path program = Temp.HostPath() / "bin" / "ostrel-marker";
    WriteStandInScript(program, ": > \"$1\"\n");
    const char* path = std::getenv("PATH");
    SavedPath = path ? path : "/usr/bin:/bin";
    setenv("PATH", ((Temp.HostPath() / "bin").string() + ":" + SavedPath).c_str(), 1);
    SavedAPI = TRef<TWndAPI>::Share(WndAPI());
    SetWndAPI(New<TDisplayDesktop>());
  }
  void TearDown() override {
    Answerer.Stop();
    SetWndAPI(SavedAPI);
    setenv("PATH", SavedPath.c_str(), 1);
    MainUnitActions::TearDown();
  }

  // Every box over the main form gets keys once it takes input: Escape, or
  // Left, which brings the focus to "Run", then Enter. A box still up a few
  // seconds after its answer fails the test and is closed.
  void AnswerBoxesWith(bool run) {
    Answerer.Interval = 20;
    Answerer.Callback = [this, run](TTimerEvent*) {
      HWND wnd = WindowSystem().GetActiveWindow();
      auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
      if (!form || form->Services == Form->Services || !form->Services->IsVisible()) return;
      if (wnd == Answered) {
        if (GetTimeMs() - AnsweredAt > 5000 * SanitizerSlowdown) {
          ADD_FAILURE() << "the box did not take its answer";
          AnsweredAt = INT64_MAX / 2;
          form->Services->Close(0);
        }
        return;
      }
      auto* box = dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild());
      if (!box || !box->AcceptsInput()) return;
      Answered = wnd;
      AnsweredAt = GetTimeMs();
      std::string text;
      for (TFrameCaption* line : box->Lines) text += Utf8(line->Text) + "|";
      Asked.push_back(text);
      EndedWhenAsked.push_back(Ended());
      // As a person does: a key brings the focus to "Run" (focus set by the
      // program does not count), then Enter.
      for (uint16_t key : run ? std::vector<uint16_t>{VK_LEFT, VK_RETURN} : std::vector<uint16_t>{VK_ESCAPE}) {
        WindowSystem().PostMessage(wnd, WM_KEYDOWN, key, 0);
        WindowSystem().PostMessage(wnd, WM_KEYUP, key, 0);
      }
    };
    Answerer.SetActive(true);
  }

  std::string ProgramLine() { return (Temp.HostPath() / "bin" / "ostrel-marker").string(); }

  std::string SavedPath;
  TRef<TWndAPI> SavedAPI;
  TMultiTimerLink Answerer;
  HWND Answered = 0;
  int64_t AnsweredAt = 0;
  std::vector<std::string> Asked;
  std::vector<bool> EndedWhenAsked;
};

#define START_WITH(...)                                                  \
  if (!MakeFormFor(__VA_ARGS__)) GTEST_SKIP() << "one show per process"; \
  ASSERT_TRUE(Form->Start())

TEST_F(MainUnitActions, LinksAndProgramsStartThroughTheShell) {
  START_WITH(u"a.qivshow");
  std::string beside = Utf8(Folder) + "\\";
  struct TCase {
    int32_t Code;
    const char16_t* Text;
    std::deque<int32_t> Results;
    std::vector<std::string> Calls;
  } cases[] = {
      {pcOpenWebSite, u"example.org/page", {}, {"http://example.org/page||"}},
      {pcOpenWebSite, u"HTTP://Example.org", {}, {"HTTP://Example.org||"}},
      {pcOpenWebSite, u"https://example.org/x", {}, {"https://example.org/x||"}},
      {pcOpenWebSite, u"", {}, {}},  // no address: no browser on a bare scheme
      {pcWriteEmail, u"me@example.org", {}, {"mailto:me@example.org||"}},
      {pcWriteEmail, u"MailTo:me@example.org", {}, {"MailTo:me@example.org||"}},
      {pcRunApp, u"viewer readme.txt, notes.txt", {}, {"viewer|readme.txt|", "notes.txt||"}},
      // A program not found is looked for beside the show.
      {pcRunApp, u"tool", {SE_ERR_FNF}, {"tool||", "tool||" + beside}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    Shell.Calls.clear();
    Shell.Results = c.Results;
    EXPECT_TRUE(Form->ExecuteAction(Action(c.Code, c.Text)));
    EXPECT_EQ(Shell.Calls, c.Calls);
  }
  EXPECT_FALSE(Ended());
  for (int32_t code : {int32_t(pcSaveSlide), int32_t(pcChangePrinter), 20, -1})
    EXPECT_FALSE(Form->ExecuteAction(Action(code, u"x")));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(MainUnitActions, RunAppAndExitClosesTheWindowThenStarts) {
  START_WITH(u"a.qivshow");
  EXPECT_TRUE(Form->ExecuteAction(Action(pcRunAppAndExit, u"viewer notes.txt")));
  EXPECT_EQ(Shell.Calls, (std::vector<std::string>{"viewer|notes.txt|"}));
  EXPECT_EQ(Shell.EndedBeforeStart, (std::vector<bool>{true}));
  EXPECT_TRUE(Form->Viewer->Paused);
}

// The second show opens at its slide 3; its exit brings the first back at
// the slide that was current, and the first one's exit ends the program.
TEST_F(MainUnitActions, TheReturnStackBringsTheFirstShowBack) {
  START_WITH(u"a.qivshow");
  TQivShowViewer* viewer = Form->Viewer.get();
  viewer->SetPosition(1500);  // slide two
  ASSERT_TRUE(Form->ExecuteAction(Action(pcRunPresentationAndReturn, u"\"" + ShowFile(u"b.qivshow") + u"\" -slide 3")));
  EXPECT_EQ(Form->ShowPath, ShowFile(u"b.qivshow"));
  EXPECT_EQ(GetCurrentShow(), Form->Show);
  EXPECT_EQ(viewer->Time, SlideStartTime(Form->Show->GetSource(), 2));
  EXPECT_FALSE(viewer->Paused);
  ASSERT_EQ(Form->RunStack.size(), 1u);
  EXPECT_EQ(Form->RunStack[0]->Path, ShowFile(u"a.qivshow"));
  EXPECT_EQ(Form->RunStack[0]->Slide, 2);

  EXPECT_TRUE(Form->ExecuteAction(Action(pcExit)));
  EXPECT_FALSE(Ended());
  EXPECT_EQ(Form->ShowPath, ShowFile(u"a.qivshow"));
  EXPECT_EQ(viewer->Time, SlideStartTime(Form->Show->GetSource(), 1));
  EXPECT_FALSE(viewer->Paused);
  EXPECT_TRUE(Form->RunStack.empty());
  EXPECT_FALSE(Form->ExitRequested);

  EXPECT_TRUE(Form->ExecuteAction(Action(pcExit)));
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(Shell.Calls.empty());
  EXPECT_TRUE(Boxes().empty());
}

// The second show would run a program on exit and has a show to return
// to: closing its window by hand does neither.
TEST_F(MainUnitActions, ClosingTheWindowByHandNeitherRunsNorReturns) {
  WriteShow(Temp.HostPath() / "b.qivshow",
            "opt_runapponexit=1\r\nopt_runapponexitiflastslide=0\r\n"
            "opt_runapponexitfn=after notes.txt\r\n");
  START_WITH(u"a.qivshow");
  ASSERT_TRUE(Form->ExecuteAction(Action(pcRunPresentationAndReturn, ShowFile(u"b.qivshow"))));
  Form->Services->Close(0);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(Form->ShowPath, ShowFile(u"b.qivshow"));
  EXPECT_TRUE(Shell.Calls.empty());
}

TEST_F(MainUnitActions, AnExitBeforeTheLastSlideRunsNothingOnExit) {
  WriteShow(Temp.HostPath() / "a.qivshow", "opt_runapponexit=1\r\nopt_runapponexitfn=after notes.txt\r\n");
  START_WITH(u"a.qivshow");
  EXPECT_TRUE(Form->ExecuteAction(Action(pcExit)));
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(Shell.Calls.empty());
}

// The command on exit is the show's own: with nobody to ask, the show's
// end hands nothing to the desktop.
TEST_F(MainUnitActions, TheShowsEndStartsNothingUnasked) {
  WriteShow(Temp.HostPath() / "a.qivshow",
            "opt_runapponexit=1\r\nopt_runapponexitfn=after notes.txt, https://example.org/\r\n");
  START_WITH(u"a.qivshow");
  Form->PositionChanged(3000, 3000, true);
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(Shell.Calls.empty());
  EXPECT_EQ(RunTimeExitCode, 0);
}

// The show on exit is named beside the show that names it; the program
// goes on with it.
TEST_F(MainUnitActions, TheShowsEndOpensTheShowOnExit) {
  WriteShow(Temp.HostPath() / "a.qivshow", "opt_runapponexit=2\r\nopt_runapponexitfn=b.qivshow -slide 2\r\n");
  START_WITH(u"a.qivshow");
  Form->PositionChanged(3000, 3000, true);
  EXPECT_FALSE(Ended());
  EXPECT_EQ(Form->ShowPath, ShowFile(u"b.qivshow"));
  EXPECT_EQ(Form->Viewer->Time, SlideStartTime(Form->Show->GetSource(), 1));
  EXPECT_FALSE(Form->Viewer->Paused);
  EXPECT_TRUE(Form->RunStack.empty());
  EXPECT_TRUE(Boxes().empty());
}

// What cannot be opened is reported; the show playing stays (it keeps
// playing), except that a show of action 12 that fails to load ends the
// program.
TEST_F(MainUnitActions, AShowThatCannotBeOpenedIsReported) {
  WriteShow(Temp.HostPath() / "old.qivshow", "", "4.2.0");
  WriteTestContainer(Temp.HostPath() / "broken.qivshow", {"--entry", "Other.txt", "0", "no project"});
  std::ofstream(Temp.HostPath() / "text.qivshow") << "not a show";
  // Opens, but its project's slide times go backwards.
  WriteTestContainer(Temp.HostPath() / "times.qivshow",
                     {"--version", "5.0.1", "--entry", "Project.qiv", "0",
                      "[Main]\r\nQivVersion=5.0.1\r\n[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=3000\r\n"
                      "opt_synchpos2=1000\r\n"});
  START_WITH(u"a.qivshow");
  struct TCase {
    int32_t Code;
    const char16_t* Name;
    std::string Box;  // its beginning
  } cases[] = {
      {pcRunPresentationAndReturn, u"missing.qivshow", "QivShow File not Found:\r"},
      {pcRunPresentation, u"text.qivshow", "Not QivShow Executable File or File Corrupted:\r"},
      {pcRunPresentation, u"old.qivshow", "QivShow ExeFile Version Mismatch:\r"},
      {pcRunPresentationAndReturn, u"broken.qivshow", "Executable SlideShow Open Error\r"},
      {pcRunPresentationAndReturn, u"times.qivshow", "Incorrect time (kvQivSource2, line 851)\r"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Name));
    Boxes().clear();
    ErrorBoxShown = false;
    ASSERT_EQ(ProcessExitCode(), 0);
    EXPECT_FALSE(Form->ExecuteAction(Action(c.Code, ShowFile(c.Name))));
    ASSERT_EQ(Boxes().size(), 1u);
    // The show plays on, but the program will end with a failure.
    EXPECT_EQ(ProcessExitCode(), 1);
    EXPECT_EQ(Boxes()[0].substr(0, c.Box.size()), c.Box);
    // The path as the user writes it.
    EXPECT_NE(Boxes()[0].find((Temp.HostPath() / Utf8(c.Name)).string()), std::string::npos) << Boxes()[0];
    EXPECT_EQ(Boxes()[0].find("C:\\"), std::string::npos) << Boxes()[0];
    EXPECT_EQ(Form->ShowPath, ShowFile(u"a.qivshow"));
    EXPECT_FALSE(Form->Viewer->Paused);
    EXPECT_TRUE(Form->RunStack.empty());
    EXPECT_FALSE(Ended());
  }
  EXPECT_FALSE(Form->ExecuteAction(Action(pcRunPresentation, ShowFile(u"broken.qivshow"))));
  EXPECT_TRUE(Ended());
}

// Go-to actions and the Home and End keys; a playing show pauses for the
// jump and plays on once the slides there are ready.
TEST_F(MainUnitActions, GoToSlidesByNumberNameAndKeys) {
  START_WITH(u"a.qivshow");
  TQivShowViewer* viewer = Form->Viewer.get();
  TQivSource* source = Form->Show->GetSource();
  ASSERT_FALSE(viewer->Paused);
  EXPECT_TRUE(Form->ExecuteAction(Action(pcGotoSlide, u"2", 2)));
  EXPECT_EQ(viewer->Time, SlideStartTime(source, 1));
  EXPECT_TRUE(viewer->Paused);
  EXPECT_TRUE(Form->ResumeAfterGoTo);
  struct TCase {
    TQivActionInfo Action;
    uint16_t Key;  // pressed instead when not 0
    int32_t Slide;
  } cases[] = {
      {Action(pcGotoSlide, u"three", -1), 0, 2},
      {Action(pcGotoSlide, u"nine", -1), 0, 0},  // no such name: the first slide
      {Action(pcGotoSlide, u"", 0), 0, 0},       // gotofirstslide
      {{}, 35, 2},                               // End
      {{}, 36, 0},                               // Home
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << Utf8(c.Action.Text) << " key " << c.Key);
    if (c.Key) {
      uint16_t key = c.Key;
      Form->KeyPressed(0, key, 1);
      EXPECT_EQ(key, 0) << "the key was taken";
    } else {
      EXPECT_TRUE(Form->ExecuteAction(c.Action));
    }
    EXPECT_EQ(viewer->Time, SlideStartTime(source, c.Slide));
  }
  // The first frame that moves the show again ends it.
  bool resumed = false, stillWaiting = false;
  AfterEachTick(viewer, [&] {
    if (resumed) return;
    resumed = true;
    stillWaiting = Form->ResumeAfterGoTo;
    Form->ExecuteAction(Action(pcExit));
  });
  Play();
  EXPECT_TRUE(resumed) << "the show plays on after the jump";
  EXPECT_FALSE(stillWaiting);
}

// A show moved away from where it was made finds the shows it names in the
// same places beside itself, else right beside itself.
TEST_F(MainUnitActions, NamedShowsAreFoundBesideAMovedShow) {
  WriteShow(Temp.HostPath() / "new" / "a.qivshow", "opt_exefn=C:\\made\\shows\\a.exe\r\n");
  WriteShow(Temp.HostPath() / "new" / "sub" / "b.qivshow");
  WriteShow(Temp.HostPath() / "new" / "c.qivshow");
  START_WITH(u"new\\a.qivshow");
  struct TCase {
    const char16_t* Named;
    const char16_t* Found;
  } cases[] = {
      {u"C:\\made\\shows\\sub\\b.qivshow", u"new\\sub\\b.qivshow"},
      {u"C:\\elsewhere\\c.qivshow", u"new\\c.qivshow"},
      {u"sub/b.qivshow", u"new\\sub\\b.qivshow"},  // relative: beside the show
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Named));
    EXPECT_TRUE(Form->ExecuteAction(Action(pcRunPresentationAndReturn, c.Named)));
    EXPECT_EQ(Form->ShowPath, ShowFile(c.Found));
    EXPECT_TRUE(Form->ExecuteAction(Action(pcExit)));  // back to a
    EXPECT_EQ(Form->ShowPath, ShowFile(u"new\\a.qivshow"));
  }
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(Ended());
}

// A show whose name holds quotes and blanks comes back as it was: the
// return stack keeps its path, never a command text split again.
TEST_F(MainUnitActions, TheReturnStackBringsBackAShowWhoseNameHoldsQuotes) {
  const UnicodeString name = u"a \"q\" -slide 9.qivshow";
  WriteShow(Temp.HostPath() / "a \"q\" -slide 9.qivshow");
  START_WITH(name);
  Form->Viewer->SetPosition(1500);  // slide two
  ASSERT_TRUE(Form->ExecuteAction(Action(pcRunPresentationAndReturn, u"\"" + ShowFile(u"b.qivshow") + u"\"")));
  EXPECT_EQ(Form->ShowPath, ShowFile(u"b.qivshow"));
  EXPECT_TRUE(Form->ExecuteAction(Action(pcExit)));
  EXPECT_FALSE(Ended());
  EXPECT_EQ(Form->ShowPath, ShowFile(name));
  EXPECT_EQ(Form->Viewer->Time, SlideStartTime(Form->Show->GetSource(), 1));
  EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
}

// A project on disk stands for the program named in it: the return stack
// holds that name, and it opens the project again.
TEST_F(MainUnitActions, TheReturnStackComesBackToAProjectOnDisk) {
  std::filesystem::create_directories(Temp.HostPath() / "project");
  std::ofstream(Temp.HostPath() / "project" / "Project.qiv", std::ios::binary)
      << ProjectText("opt_exefn=C:\\made\\show.exe\r\n");
  START_WITH(u"project\\Project.qiv", u"filename");
  EXPECT_EQ(Form->ShowPath, u"C:\\made\\show.exe");
  ASSERT_TRUE(Form->ExecuteAction(Action(pcRunPresentationAndReturn, ShowFile(u"b.qivshow"))));
  ASSERT_EQ(Form->RunStack.size(), 1u);
  EXPECT_EQ(Form->RunStack[0]->Path, u"C:\\made\\show.exe");
  EXPECT_EQ(Form->RunStack[0]->Slide, 1);
  EXPECT_TRUE(Form->ExecuteAction(Action(pcExit)));
  EXPECT_FALSE(Ended());
  EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
  EXPECT_EQ(Form->Show->ProjectFileName, ShowFile(u"project\\Project.qiv"));
}

// Alt+Enter and a double click (with "opt_fcp") switch full screen; with
// the show's control keys off the keys that go on still end a stop; the
// cursor hides while the pointer is idle and is a hand over a button.
TEST_F(MainUnitActions, FullScreenStopsAndTheCursor) {
  WriteShow(Temp.HostPath() / "a.qivshow", "opt_synchpermitcontrol=0\r\nopt_fcp=1\r\nopt_hidecursor=0\r\n");
  WriteShow(Temp.HostPath() / "hidden.qivshow", "opt_fcp=1\r\nopt_hidecursor=1\r\n");
  START_WITH(u"a.qivshow");
  TFormServices* services = Form->Services;
  // A slow (instrumented) start may take the first second already.
  Form->CreatedAt = GetTimeMs();
  Form->MouseAction(0, 10, 10, 1, 3);
  EXPECT_FALSE(services->IsFullScreen()) << "clicks in the first second are ignored";
  Form->CreatedAt -= 1000;
  struct TKey {
    uint32_t Shift;
    uint16_t Key;
    bool Switches;
  } keys[] = {{4, 13, true}, {0, 13, false}, {4 | 2, 13, false}, {4 | 16, 13, false}, {4, 13, true}};
  for (const TKey& k : keys) {
    SCOPED_TRACE(testing::Message() << "shift " << k.Shift);
    bool before = services->IsFullScreen();
    uint16_t key = k.Key;
    Form->KeyPressed(k.Shift, key, 1);
    EXPECT_EQ(services->IsFullScreen(), before != k.Switches);
    EXPECT_EQ(key == 0, k.Switches) << "taken";
  }
  bool before = services->IsFullScreen();
  Form->MouseAction(0, 10, 10, 1, 3);
  EXPECT_NE(services->IsFullScreen(), before) << "a double click switches";

  TQivEngine* engine = Form->Viewer->Engine.get();
  int32_t time = Form->Viewer->Time;
  for (uint16_t stays : {37, 33, 13, 40}) {
    TEngineTestAccess::StopAtBarrier(engine);
    uint16_t key = stays;
    Form->KeyPressed(0, key, 1);
    EXPECT_TRUE(engine->GetPlayState().AtBarrier()) << stays;
  }
  for (uint16_t goesOn : {19, 32, 34, 39, 167, 176, 179}) {
    TEngineTestAccess::StopAtBarrier(engine);
    uint16_t key = goesOn;
    Form->KeyPressed(0, key, 0);  // released: nothing
    EXPECT_TRUE(engine->GetPlayState().AtBarrier()) << goesOn;
    Form->KeyPressed(0, key, 1);
    EXPECT_FALSE(engine->GetPlayState().AtBarrier()) << goesOn;
  }
  EXPECT_EQ(Form->Viewer->Time, time) << "the control keys do not move the show";

  ASSERT_TRUE(Form->MouseMonitor);
  Form->MouseMonitor->SetIdle(true);
  EXPECT_EQ(Form->Viewer->CursorKind, -1);
  Form->UpdateCursor();
  EXPECT_EQ(Form->Viewer->CursorKind, -1) << "stays hidden";
  Form->MouseMonitor->SetIdle(false);
  EXPECT_EQ(Form->Viewer->CursorKind, 0);
  TEngineTestAccess::SetHover(engine, true, u"TQivButton");
  Form->UpdateCursor();
  EXPECT_EQ(Form->Viewer->CursorKind, 4);
  TEngineTestAccess::SetHover(engine, true, u"TQivImage");
  Form->UpdateCursor();
  EXPECT_EQ(Form->Viewer->CursorKind, 0);
  TEngineTestAccess::SetHover(engine, false, u"TQivImage");

  // A show whose cursor is always hidden: a double click switches nothing.
  ASSERT_TRUE(Form->ExecuteAction(Action(pcRunPresentation, ShowFile(u"hidden.qivshow"))));
  before = services->IsFullScreen();
  Form->MouseAction(0, 10, 10, 1, 3);
  EXPECT_EQ(services->IsFullScreen(), before);
}

// While a dialog is shown, Escape closes it instead of ending the show,
// other keys do nothing and F1 still reaches the key table.
TEST_F(MainUnitActions, EscapeClosesADialogInsteadOfEndingTheShow) {
  // The help dialog's section stands between the second and third slides.
  WriteShow(Temp.HostPath() / "a.qivshow", "", "5.0.1",
            "[dialog_1_]\r\nhelp=1\r\nobject Container:Root\r\nGUID=root\r\nend\r\n");
  START_WITH(u"a.qivshow");
  TQivEngine* engine = Form->Viewer->Engine.get();
  Form->Viewer->ShowHelp();
  engine->Paint(false);  // the engine's step takes the request
  ASSERT_TRUE(engine->GetOverlay() && engine->GetOverlay()->HasDialog());
  int32_t time = Form->Viewer->Time;
  for (uint16_t ignored : {39, 32, 13}) {
    uint16_t key = ignored;
    Form->KeyPressed(0, key, 1);
    EXPECT_EQ(key, ignored);
  }
  EXPECT_EQ(Form->Viewer->Time, time);
  uint16_t key = 112;
  Form->KeyPressed(0, key, 1);
  EXPECT_EQ(key, 0) << "F1 reaches the key table";
  key = 27;
  Form->KeyPressed(0, key, 1);
  EXPECT_EQ(key, 0);
  EXPECT_FALSE(Ended()) << "Escape closed the dialog, not the show";
  engine->Paint(false);
  EXPECT_TRUE(!engine->GetOverlay()->HasDialog() || engine->GetOverlay()->DialogClosing);
  TEngineTestAccess::Overlay(engine)->RemoveDialog(-1);
  key = 27;
  Form->KeyPressed(0, key, 1);
  EXPECT_TRUE(Ended()) << "without a dialog Escape ends the show";
}

// A click on an object of the playing show with a link: the engine hands
// its action to the main form, which opens the address.
TEST_F(MainUnitActions, AClickOnAnObjectOpensItsLink) {
  WriteShow(Temp.HostPath() / "a.qivshow", "", "5.0.1",
            "object Container:Root\r\nobject o:Box\r\nGUID={A}\r\nW=100000\r\nH=100000\r\nFitMode=None\r\n"
            "Action=openwebsite(\"example.org/a\")\r\nobject k:KeyPoint\r\nTime=0\r\nPosition=0,0\r\nend\r\nend\r\n"
            "end\r\n");
  START_WITH(u"a.qivshow");
  Form->CreatedAt -= 1000;  // clicks in the first second are ignored
  ASSERT_TRUE(Form->Viewer->Engine);
  TQivShowViewer* viewer = Form->Viewer.get();
  bool clicked = false;
  AfterEachTick(viewer, [&] {
    // Clicked on the second slide, which holds the object.
    if (clicked || viewer->Time < 1300) return;
    clicked = true;
    int32_t x = viewer->Width / 2, y = viewer->Height / 2;
    Form->MouseAction(0, x, y, 0, 0);
    Form->MouseAction(16, x, y, 1, 1);
    Form->MouseAction(0, x, y, 1, 2);
  });
  Play();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(Shell.Calls, (std::vector<std::string>{"http://example.org/a||"}));
}

// The program a show names for its end asks first, also when the person
// ends the show with Escape (a show that runs it on every exit): Escape in
// the box starts nothing, and the show ends.
TEST_F(MainUnitConsent, TheProgramOnExitAsksFirstAndEscapeInTheBoxRunsNothing) {
  WriteShow(Temp.HostPath() / "a.qivshow",
            "opt_runapponexit=1\r\nopt_runapponexitiflastslide=0\r\nopt_runapponexitfn=ostrel-marker done\r\n");
  START_WITH(u"a.qivshow");
  AnswerBoxesWith(false);
  uint16_t key = 27;
  Form->KeyPressed(0, key, 1);
  EXPECT_TRUE(Ended());
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0].substr(0, Asked[0].find("||")),
            "The show wants to run this program:|" + ProgramLine() + "|with the arguments:|    done");
  EXPECT_TRUE(Shell.Calls.empty());
}

// "Run and exit" asks while the show is still there; once the person
// agrees the window closes and then the program starts.
TEST_F(MainUnitConsent, RunAndExitAsksWhileTheShowIsThereThenClosesAndStarts) {
  START_WITH(u"a.qivshow");
  AnswerBoxesWith(true);
  EXPECT_TRUE(Form->ExecuteAction(Action(pcRunAppAndExit, u"ostrel-marker done")));
  EXPECT_EQ(EndedWhenAsked, (std::vector<bool>{false}));
  EXPECT_EQ(Shell.Calls, (std::vector<std::string>{Utf8(Temp / u"bin\\ostrel-marker") + "|done|"}));
  EXPECT_EQ(Shell.EndedBeforeStart, (std::vector<bool>{true}));
}

// A slide that opens an address when it comes up asks first, naming the
// address and what opens it; the address opens once the person agrees. A
// click on the show's object opens its address at once, once.
TEST_F(MainUnitConsent, ASlidesOwnAddressIsAskedAndAClicksOpensAtOnce) {
  WriteShow(Temp.HostPath() / "a.qivshow", "", "5.0.1", "Pers_RunApp=1\r\nRunAppFN=https://example.org/slide\r\n");
  START_WITH(u"a.qivshow");
  Form->SlideAction(Action(pcOpenWebSite, u"example.org/click"), TActionOrigin::Person);
  EXPECT_EQ(Shell.Calls, (std::vector<std::string>{"http://example.org/click||"}));
  Shell.Calls.clear();
  AnswerBoxesWith(true);
  int64_t ms = Play();
  EXPECT_LT(ms, 10000 * SanitizerSlowdown);
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0].substr(0, Asked[0].find("||")),
            "The show wants to open this:|https://example.org/slide|with your web browser.");
  EXPECT_EQ(Shell.Calls, (std::vector<std::string>{"https://example.org/slide||"}));
}

// The show's end runs its program on exit once the person agrees.
TEST_F(MainUnitConsent, TheShowsEndRunsTheProgramOnExitOnceAgreed) {
  WriteShow(Temp.HostPath() / "a.qivshow", "opt_runapponexit=1\r\nopt_runapponexitfn=ostrel-marker done\r\n");
  START_WITH(u"a.qivshow");
  AnswerBoxesWith(true);
  Form->PositionChanged(3000, 3000, true);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Shell.Calls, (std::vector<std::string>{Utf8(Temp / u"bin\\ostrel-marker") + "|done|"}));
  EXPECT_EQ(RunTimeExitCode, 0);
}

// The show's window closed while a box asks about the show's own command:
// the box goes and the show ends, with nothing started.
TEST_F(MainUnitConsent, ClosingTheWindowUnderTheBoxEndsTheShow) {
  START_WITH(u"a.qivshow");
  Form->Services->ShowForm();  // the desktop's close needs a window on it
  HWND window = static_cast<TDrawFormServices*>(Form->Services)->Form->Controller->GetHandle();
  Answerer.Interval = 20;
  int64_t closedAt = 0;
  bool stayed = false;
  Answerer.Callback = [&](TTimerEvent*) {
    HWND wnd = WindowSystem().GetActiveWindow();
    auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
    if (!form || form->Services == Form->Services || !form->Services->IsVisible()) return;
    if (wnd != Answered) {
      Answered = wnd;
      closedAt = GetTimeMs();
      EXPECT_TRUE(static_cast<THostWindowSystem&>(WindowSystem()).InjectClose(window));
    } else if (GetTimeMs() - closedAt > 3000 && !stayed) {
      // The close was lost: answer so that the test ends.
      stayed = true;
      WindowSystem().PostMessage(wnd, WM_KEYDOWN, VK_ESCAPE, 0);
    }
  };
  Answerer.SetActive(true);
  EXPECT_TRUE(Form->ExecuteAction(Action(pcRunApp, u"ostrel-marker x, https://example.org/"), TActionOrigin::Show));
  EXPECT_NE(Answered, HWND(0)) << "no box asked";
  EXPECT_FALSE(stayed) << "the box stayed after the window's close";
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(Shell.Calls.empty());
  EXPECT_TRUE(Form->Consent.Refused);
}

}  // namespace
