#include "engine/MainUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "core/sxFileUtils.h"
#include "core/winFileAPI.h"
#include "imaging/kvColorProfile.h"
#include "platform/win/sxScreen.h"
#include "show/container/kvQivLoader2.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FormTestUtils.h"
#include "ui/kvDrawFormServices.h"

namespace {
TRef<TPlayerCommandLine> Line(const char16_t* text) { return New<TPlayerCommandLine>(text); }

// Collects start-up errors instead of showing them.
struct TErrorCollector {
  TErrorCollector() {
    Previous = StartupErrorSink;
    Seen().clear();
    StartupErrorSink = [](const UnicodeString& caption, const UnicodeString& text) {
      Seen().push_back(caption + u"|" + text);
    };
  }
  ~TErrorCollector() { StartupErrorSink = Previous; }
  static std::vector<UnicodeString>& Seen() {
    static std::vector<UnicodeString> seen;
    return seen;
  }
  TStartupErrorSink Previous;
};

TEST(MainUnit, StartPositionFromTheCommandLine) {
  struct TCase {
    const char16_t* Text;
    int32_t Value;
    bool IsTime;
  } cases[] = {
      {u"-slide 0", 0, false},           {u"-slide x", 0, false}, {u"-slide -3", 0, false}, {u"-slide 1", 0, false},
      {u"-slide 5", 4, false},           {u"-SLIDE 5", 4, false}, {u"-Slide 5", 4, false},  {u"-time 1", 0, true},
      {u"-time 2500", 2499, true},       {u"-time x", 0, true},   {u"", 0, false},          {u"-slide", 0, false},
      {u"-slide 3 -time 900", 2, false},
  };
  for (const TCase& c : cases) {
    TStartPosition p = GetStartPosition(Line(c.Text).get());
    EXPECT_EQ(p.Value, c.Value) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
    EXPECT_EQ(p.IsTime, c.IsTime) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
  }
}

TEST(MainUnit, SwitchesInAnyCaseRawTokensExactly) {
  TRef<TPlayerCommandLine> line = Line(u"show.exe -ExeName \"C:\\a b\\s.exe\" -Startup -nomouse /S");
  UnicodeString text;
  EXPECT_TRUE(line->GetSwitchParam(u"exename", 0, text));
  EXPECT_EQ(text, u"C:\\a b\\s.exe");
  EXPECT_FALSE(line->GetSwitchParam(u"exename", 1, text));
  EXPECT_EQ(text, u"");
  EXPECT_TRUE(line->HasSwitch(u"startup"));
  EXPECT_FALSE(line->HasRawArgument(u"-startup"));  // "-Startup" is not "-startup"
  EXPECT_TRUE(line->HasRawArgument(u"-nomouse"));
  EXPECT_TRUE(line->HasRawArgument(u"/S"));
  EXPECT_FALSE(line->HasRawArgument(u"/s"));
  EXPECT_EQ(line->FirstParam(), u"show.exe");
  EXPECT_FALSE(line->HasSwitch(u"filelog"));
}

TEST(MainUnit, Paths) {
  EXPECT_EQ(NormalizeSlashes(u"a/b\\c/d"), u"a\\b\\c\\d");
  TTempFolder temp;
  UnicodeString folder = ExcludeTrailingBackslash(temp.Path());
  EXPECT_EQ(LocateShowFile(folder + u"\\show.exe"), folder + u"\\show.exe");
  EXPECT_EQ(LocateShowFile(folder + u"\\Show.app"), folder + u"\\Show.qivshow");
  EXPECT_EQ(LocateShowFile(folder + u"\\Show.APP"), folder + u"\\Show.APP");  // not a bundle
  ASSERT_TRUE(ForceDirectories(folder + u"\\Show.app\\Contents\\Resources"));
  std::ofstream(temp.HostPath() / "Show.app/Contents/Resources/slideshow.dat") << "x";
  EXPECT_EQ(LocateShowFile(folder + u"\\Show.app"), folder + u"\\Show.app\\Contents\\Resources\\slideshow.dat");
}

TEST(MainUnit, DisplayCheckShowsEachFailingCondition) {
  TErrorCollector errors;
  THardware3DCheck previous = Hardware3DCheck;
  Hardware3DCheck = [] { return false; };
  EXPECT_FALSE(CheckDisplay());
  Hardware3DCheck = [] { return true; };
  bool withAcceleration = CheckDisplay();
  Hardware3DCheck = previous;
  UnicodeString caption = GetErrorCaption();
  EXPECT_EQ(caption.substr(caption.size() - 6), u" Error");
  ASSERT_GE(errors.Seen().size(), 1u);
  EXPECT_EQ(errors.Seen()[0], caption + u"|" + NoAccelerationMessage);
  if (GetScreen()->GetBitsPerPixel() > 15) {
    EXPECT_TRUE(withAcceleration);
    EXPECT_EQ(errors.Seen().size(), 1u);
  }
}

// The program's arguments are tokens as they are: a show's name with
// quotes, blanks or option words is the show and turns on nothing; an
// option counts only as an argument of its own, and "--allow-programs"
// only ahead of the show's path.
TEST(MainUnit, ArgumentsAreTakenWholeAndAShowsNameTurnsOnNothing) {
  struct TCase {
    std::vector<UnicodeString> Arguments;
    UnicodeString Show;  // the plain argument
    int32_t Trust;  // the index of the "--allow-programs" that counts, -1: none
    std::vector<UnicodeString> Switches;  // the switches it has, all of them
  } cases[] = {
      {{u"/tmp/inj.qivshow\"\" --allow-programs \"\"x.qivshow"}, u"/tmp/inj.qivshow\"\" --allow-programs \"\"x.qivshow", -1, {u""}},
      {{u"-log", u"/tmp/a \"b\" -filelog c.qivshow"}, u"/tmp/a \"b\" -filelog c.qivshow", -1, {u"log"}},
      {{u"/tmp/my show -slide 9 -icc x.qivshow"}, u"/tmp/my show -slide 9 -icc x.qivshow", -1, {u""}},
      {{u"/tmp/\"--allow-programs\".qivshow", u"-time", u"5001"}, u"/tmp/\"--allow-programs\".qivshow", -1, {u"", u"time"}},
      {{u"/tmp/x\t--allow-programs\ny.qivshow"}, u"/tmp/x\t--allow-programs\ny.qivshow", -1, {u""}},
      {{u"\"", u"-filelog"}, u"\"", -1, {u"", u"filelog"}},
      // As an argument of its own ahead of the show it counts, after it not.
      {{u"--allow-programs", u"/tmp/a b.qivshow"}, u"/tmp/a b.qivshow", 0, {u"-allow-programs"}},
      {{u"-log", u"--allow-programs", u"-exename", u"/tmp/s.qivshow"}, u"", 1,
       {u"log", u"-allow-programs", u"exename"}},
      {{u"/tmp/s.qivshow", u"--allow-programs"}, u"/tmp/s.qivshow", -1, {u"", u"-allow-programs"}},
      {{u"-exename", u"/tmp/s.qivshow", u"--allow-programs"}, u"", -1, {u"exename", u"-allow-programs"}},
      {{u"-filename", u"/tmp/p/Project.qiv", u"--allow-programs"}, u"", -1, {u"filename", u"-allow-programs"}},
      // No show named: the appended show plays, the whole line counts.
      {{u"-log", u"--allow-programs"}, u"", 1, {u"log", u"-allow-programs"}},
      // "--" ends the options: what follows is a show's path, whatever it reads.
      {{u"--", u"--allow-programs"}, u"--allow-programs", -1, {u""}},
      {{u"-log", u"--", u"-exename", u"x", u"--allow-programs"}, u"-exename", -1, {u"log", u""}},
      {{u"--allow-programs", u"--", u"--help"}, u"--help", 0, {u"-allow-programs", u""}},
      {{u"-exename", u"/tmp/s.qivshow", u"--", u"--allow-programs"}, u"--allow-programs", -1, {u"exename", u""}},
      {{u"--", u"", u"-filelog", u"--"}, u"-filelog", -1, {u""}},
  };
  for (const TCase& c : cases) {
    std::string trace;
    for (const UnicodeString& a : c.Arguments) trace += "[" + UnicodeToStdUtf8(a) + "]";
    SCOPED_TRACE(trace);
    TRef<TPlayerCommandLine> line = New<TPlayerCommandLine>(std::span<const UnicodeString>(c.Arguments));
    EXPECT_EQ(line->Tokens->GetCount(), int32_t(c.Arguments.size()));
    EXPECT_EQ(UnicodeToStdUtf8(line->ShowArgument()), UnicodeToStdUtf8(c.Show));
    EXPECT_EQ(line->FindOptionBeforeShow(u"--allow-programs"), c.Trust);
    for (const char16_t* name : {u"", u"log", u"filelog", u"-allow-programs", u"slide", u"time", u"icc", u"exename",
                                 u"filename"}) {
      bool expected = std::find(c.Switches.begin(), c.Switches.end(), UnicodeString(name)) != c.Switches.end();
      EXPECT_EQ(line->HasSwitch(name), expected) << UnicodeToStdUtf8(name);
    }
  }
  // Raw options after "--" are names too.
  std::vector<UnicodeString> named = {u"-startup", u"--", u"-nomouse"};
  TRef<TPlayerCommandLine> afterEnd = New<TPlayerCommandLine>(std::span<const UnicodeString>(named));
  EXPECT_TRUE(afterEnd->HasRawArgument(u"-startup"));
  EXPECT_FALSE(afterEnd->HasRawArgument(u"-nomouse"));
  // A value keeps its blanks and quotes.
  std::vector<UnicodeString> arguments = {u"-exename", u"/tmp/a \"b\" c.qivshow", u"-slide", u"3"};
  TRef<TPlayerCommandLine> line = New<TPlayerCommandLine>(std::span<const UnicodeString>(arguments));
  UnicodeString text;
  EXPECT_TRUE(line->GetSwitchParam(u"EXENAME", 0, text));
  EXPECT_EQ(text, u"/tmp/a \"b\" c.qivshow");
  EXPECT_EQ(GetStartPosition(line.get()).Value, 2);
  EXPECT_TRUE(line->HasRawArgument(u"/tmp/a \"b\" c.qivshow"));
}

// Rooted paths stay; a relative one is taken from the current folder, from
// the program's folder when only there is such a show, and is reported in
// the current folder when it is nowhere.
TEST(MainUnit, StartPathsResolveAgainstTheCurrentFolderThenTheProgramFolder) {
  UnicodeString saved = ProgramPath;
  TTempFolder program;
  std::ofstream(program.HostPath() / "beside.qivshow") << "show";
  ProgramPath = program.Path() + u"ostrel";
  EXPECT_EQ(ResolveStartPath(u"beside.qivshow"), program.Path() + u"beside.qivshow");
  EXPECT_EQ(ResolveStartPath(u"beside"), program.Path() + u"beside") << "its .qivshow file is beside the program";
  ProgramPath = u"C:\\opt\\player\\ostrel";
  EXPECT_EQ(ResolveStartPath(u"/home/u/show.qivshow"), u"C:\\home\\u\\show.qivshow");
  EXPECT_EQ(ResolveStartPath(u"C:\\a\\b.exe"), u"C:\\a\\b.exe");
  EXPECT_EQ(ResolveStartPath(u"shows/b.qivshow"), GetCurrentDir(true) + u"shows\\b.qivshow");
  EXPECT_EQ(ResolveStartPath(u"C:\\opt\\player\\ostrel"), u"C:\\opt\\player\\ostrel");
  ProgramPath = saved;
}

// "-filelog" writes beside the program only inside the tree it was built
// in: this test program lies there as the player does. A CMake cache beside
// or above a copy (a folder that came with a show) makes no build tree, nor
// does a folder whose name merely begins like the tree's.
TEST(MainUnit, OnlyTheTreeItWasBuiltInIsTheProgramsBuildTree) {
  UnicodeString saved = ProgramPath;
  UnicodeString here = ExtractFilePath(FileAPI().GetModuleFileName(0)), tree = here;
  while (!FileExists(tree + u"CMakeCache.txt") && tree.size() > 3)
    tree = ExtractFilePath(ExcludeTrailingBackslash(tree));
  ASSERT_TRUE(FileExists(tree + u"CMakeCache.txt")) << UnicodeToStdUtf8(here);
  TTempFolder shipped;
  std::filesystem::create_directories(shipped.HostPath() / "engine");
  std::ofstream(shipped.HostPath() / "CMakeCache.txt") << "";
  std::ofstream(shipped.HostPath() / "engine" / "CMakeCache.txt") << "";
  struct TCase {
    UnicodeString Program;
    bool BuildTree;
  } cases[] = {
      {here + u"ostrel", true},
      {tree + u"engine\\ostrel", true},
      {shipped.Path() + u"ostrel", false},
      {shipped.Path() + u"engine\\ostrel", false},
      {ExcludeTrailingBackslash(tree) + u"-copy\\engine\\ostrel", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(UnicodeToStdUtf8(c.Program));
    ProgramPath = c.Program;
    EXPECT_EQ(RunFromBuildTree(), c.BuildTree);
    EXPECT_EQ(PlayerLogFile() == ChangeFileExt(c.Program, u".log"), c.BuildTree);
  }
  ProgramPath = saved;
}

TEST(MainUnit, ColourManagementFromTheCommandLine) {
  TTempFolder temp;
  std::ofstream(temp.HostPath() / "empty.icc") << "";
  struct TCase {
    UnicodeString CommandLine;
    bool Off;
    TColorProfile* Forced;
  };
  TCase cases[] = {
      {u"-NoIcc", true, nullptr},
      {u"-icc srgb", false, SRGBProfile},
      {u"-icc AdobeRGB", false, AdobeRGBProfile},
      {u"-icc ZUVERIDU", false, ZuverIDUProfile},
      {u"-icc " + temp.Path() + u"missing.icc", false, nullptr},    // a missing file forces nothing
      {u"-icc " + temp.Path() + u"empty.icc", false, SRGBProfile},  // no bytes to read: sRGB
      {u"", false, nullptr},
  };
  for (const TCase& c : cases) {
    NoColorManagement = false;
    CommandLineProfile.reset();
    SetProgramCommandLine(New<TPlayerCommandLine>(c.CommandLine).get());
    ChooseColorManagement();
    EXPECT_EQ(NoColorManagement, c.Off) << UnicodeToStdUtf8(c.CommandLine);
    EXPECT_EQ(CommandLineProfile.get(), c.Forced) << UnicodeToStdUtf8(c.CommandLine);
  }
  // "auto" and no parameter take the display's own profile (none here: nothing forced).
  for (const char16_t* line : {u"-icc", u"-icc AUTO"}) {
    CommandLineProfile.reset();
    SetProgramCommandLine(New<TPlayerCommandLine>(line).get());
    ChooseColorManagement();
    if (DisplayProfileName.empty()) {
      EXPECT_EQ(CommandLineProfile, nullptr);
    }
  }
  NoColorManagement = false;
  CommandLineProfile.reset();
  SetProgramCommandLine(nullptr);
}

class MainUnitErrorBox : public TFormTest {};

TEST_F(MainUnitErrorBox, DrawnOverADrawnFormElseTheStartupBox) {
  TErrorCollector errors;
  UnicodeString caption = GetErrorCaption();
  ShowErrorBox(nullptr, u"No form");
  TRef<TFormServices> owner = CreateFormServices(1, false);
  owner->SetBounds({50, 40, 650, 440});
  DrawnErrorBoxes = false;
  ShowErrorBox(owner.get(), u"Collected");
  DrawnErrorBoxes = true;
  EXPECT_EQ(errors.Seen(), (std::vector<UnicodeString>{caption + u"|No form", caption + u"|Collected"}));

  // Drawn: a box with the error caption over the owner, closed here.
  UnicodeString shown;
  TMultiTimerLink closer;
  closer.Interval = 20;
  closer.Callback = [&](TTimerEvent*) {
    HWND wnd = WindowSystem().GetActiveWindow();
    if (!wnd || !WindowSystem().IsWindowVisible(wnd)) return;
    shown = WindowSystem().GetWindowText(wnd);
    WindowSystem().PostMessage(wnd, WM_CLOSE, 0, 0);
  };
  closer.SetActive(true);
  ShowErrorBox(owner.get(), u"Can`t Load Show\r\"a\" or \"b\"");
  closer.Stop();
  EXPECT_EQ(shown, caption);
  EXPECT_EQ(errors.Seen().size(), 2u);
  static_cast<TDrawFormServices*>(owner.get())->Form->Hide();
}

}  // namespace
