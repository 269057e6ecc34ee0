// The program's start-up routines: the command line as the player reads it
// (switch names in any case, raw tokens exactly), the start position, where
// a show's container lies, the display check with its messages, and the
// run-time exit code the process ends with.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/kvStrings.h"
#include "core/sxCommandLine.h"
#include "engine/kvCommandUtils.h"
#include "engine/kvFormUtils.h"
#include "engine/kvQivInputMapping.h"
#include "engine/PlayerOptions.h"
#include "engine/kvQivShowViewer.h"

// ---- Command line

// Switches of a command line: names lower-cased, so "-SLIDE" is "slide";
// the raw tokens stay as given. A "--" ends the options: every token after
// it is a plain argument (a show's path), whatever it begins with. The
// program's own comes from its arguments, one token each as the system
// passed them; a show's command (a text) is split at blanks outside double
// quotes.
class TPlayerCommandLine : public TRefObject {
 public:
  void Create(std::span<const UnicodeString> arguments);
  void Create(UnicodeStringView text);

  bool HasSwitch(const UnicodeString& name);
  // The parameter of a switch; false (and empty text) when the switch or
  // the parameter is missing.
  bool GetSwitchParam(const UnicodeString& name, int32_t index, UnicodeString& text);
  // Some token ahead of "--" equals text exactly (case matters).
  bool HasRawArgument(const UnicodeString& text);
  // The index of a token that equals text exactly ahead of the show's path
  // and of "--" (the whole line when it names neither), -1 when none: an
  // option that grants something, which nothing after the show's path may
  // turn on.
  int32_t FindOptionBeforeShow(const UnicodeString& text);
  // The first token before any switch that is not the program; empty when none.
  UnicodeString FirstParam();
  // The show named as a plain argument ("ostrel -log show.qivshow"): the
  // first token that is no switch, no value of a switch that takes one and
  // not the screen saver's "/s"; empty when none.
  UnicodeString ShowArgument();

  TRef<TStringList> Tokens;
  TRef<TCommandsStorage> Switches;

 private:
  // Files Tokens into Switches.
  void FileSwitches();
  // The index of the "--" that ends the options; the token count without one.
  int32_t OptionsEnd = 0;
  // The token that names the show: the value of "filename", else of
  // "exename", else the plain argument; -1 when none does.
  int32_t ShowPathIndex();
  int32_t ShowArgumentIndex();
};

// The program's own command line (made from the process's on first use).
TPlayerCommandLine* ProgramCommandLine();
// Replaces it (tests; nil goes back to the process's).
void SetProgramCommandLine(TPlayerCommandLine* commandLine);

bool GetSwitchParam(const UnicodeString& name, int32_t index, UnicodeString& text);
bool HasSwitch(const UnicodeString& name);
bool HasRawArgument(const UnicodeString& text);

// "slide" n gives slide n - 1, "time" ms gives ms - 1 as a time; values
// below 1 or not numbers give 0. Without either: slide 0.
struct TStartPosition {
  int32_t Value = 0;
  bool IsTime = false;
};
TStartPosition GetStartPosition(TPlayerCommandLine* commandLine);
TStartPosition GetStartPosition();

// ---- Shows and paths

// The file holding the packed show of a program or show path: a bundle
// folder (".app", exactly) holds it in "Contents\Resources\slideshow.dat",
// else its ".qivshow" file; every other path is itself.
UnicodeString LocateShowFile(const UnicodeString& path);

// ---- Start-up errors and the display check

// The program's file name without folder and extension, and " Error".
UnicodeString GetErrorCaption();
// Shows a start-up error without an owner window (the host installs the
// system's box; until then the window layer's message box).
using TStartupErrorSink = void (*)(const UnicodeString& caption, const UnicodeString& text);
extern TStartupErrorSink StartupErrorSink;
void ShowStartupError(const UnicodeString& text);
// Whether accelerated 3D can be used (the host installs its probe; until
// then the 3D interface's own test).
using THardware3DCheck = bool (*)();
extern THardware3DCheck Hardware3DCheck;
// Both conditions, each failing one shown in its own box.
bool CheckDisplay();
// Why the display the environment names could not be opened (the host
// installs its answer); empty when it was, or when none was named and the
// player draws off screen.
using TDisplayFailure = UnicodeString (*)();
extern TDisplayFailure UnreachableDisplayReason;
// Says in the log and on standard error that the display cannot be opened
// and nothing plays; the exit code, DisplayLostExitCode.
int32_t ReportUnreachableDisplay(const UnicodeString& reason);

extern const char16_t* const NoAccelerationMessage;
extern const char16_t* const LowColorMessage;

// ---- Log and colour management

// "filelog": the player's ".log" file (PlayerLogFile), each run adding to
// it; "log": the debugger output (standard error); else nothing. Writes the
// start banner, then chooses the colour management.
void ChooseLog();
// "noicc": off; "icc" [auto|sRGB|AdobeRGB|ZuverIDU|file]: the display's
// profile forced (a missing file forces none, an unreadable one sRGB).
void ChooseColorManagement();

// ---- Opening the first show

class TQivShowLocator;
// Opens a packed show (under its name, then with ".qivshow") or a loose
// project, with its project's source made; null with the error box's text
// when it does not open or its project cannot be read (the reason, then
// the paths as the user writes them, a path tried twice named once).
TRef<TQivShowLocator> OpenStartShow(const UnicodeString& path, bool packed, UnicodeString& errorText);

// FFmpeg comes from the system's libraries by soname, loaded once. Native
// code never comes from show data: a show's "ffmpegdlls64" files are
// neither extracted nor loaded.
void PrepareFFmpegFolder(TQivShowLocator* show);
// FFmpeg, and the full-screen kind: there is no exclusive full screen here.
void PrepareVideoOutput(TQivShowLocator* show);
extern bool ExclusiveFullScreenAllowed;

// The error box of the main form: the drawn message box over owner with the
// error caption, the stock error icon and one "Ok" (carriage returns
// separate the lines). The start-up error box shows the text instead where
// no drawn box can be (an owner that is no drawn form, no window layer) and
// while DrawnErrorBoxes is off (the program's errors are being collected,
// or there is no display to show a box on).
class TFormServices;
extern bool DrawnErrorBoxes;
void ShowErrorBox(TFormServices* owner, const UnicodeString& text);
// Over the main form.
void ShowErrorBox(const UnicodeString& text);

// ---- The main form

class TImage;

// The program's "desktopalign" and "display" switches, handed to the viewer.
TPlacementSwitches GetPlacementSwitches();

// A show to come back to: its path and the 1-based slide that was current.
class TRunStackItem : public TRefObject {
 public:
  void Create(const UnicodeString& path, int32_t slide);

  UnicodeString Path;
  int32_t Slide = 1;
};

// The program's window: the show viewer fills it; it loads the show,
// hands keys, mouse and the viewer's events to the action executor and
// decides what the window's close does.
class TMainForm : public TFormComponent {
 public:
  void Create(TFormServices* services);

  // Reads the command line and loads the first show; false when none plays.
  bool Start();
  bool LoadShow(const UnicodeString& path, bool packed, int32_t position, bool isTime);
  // The close handler: true lets the window close (and ends the loop).
  bool CloseQuery();
  // True when the action was carried out. Documents and addresses open
  // unasked only from a person's click or key.
  bool ExecuteAction(const TQivActionInfo& action, TActionOrigin origin = TActionOrigin::Person);
  // The slide of the viewer's time (0 without a show).
  int32_t CurrentSlide();

  // The viewer's callbacks.
  void KeyPressed(uint32_t shift, uint16_t& key, int32_t kind);
  void MouseAction(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind);
  void MouseWheel(uint32_t shift, int32_t x, int32_t y, int32_t notches);
  using TFormComponent::PositionChanged;
  void PositionChanged(int32_t time, int32_t length, bool ended);
  void SlideAction(const TQivActionInfo& action, TActionOrigin origin);
  // Prints the captured frame with the show paused meanwhile.
  void PrintFrame(TImage* image);
  void ActivateChanged(bool active);

  // The mouse monitor's callbacks and the cursor over the show: hidden
  // (crNone) while the pointer is idle, a hand over a show button with an
  // action.
  void UpdateCursor();
  void IdleChanged();
  void PointerEnterLeave();
  void SetCursorKind(int32_t kind);
  void ToggleFullScreen();

  void UnhandledKeyEvent(TKeyboardData* key) override;
  // Resumes playback after a go-to once its slides are ready.
  void DoAnimate() override;

  TRef<TQivShowViewer> Viewer;
  TRef<TMouseMonitor> MouseMonitor;
  TRef<TInputMappingClass> InputMapping;
  TRef<TQivShowLocator> Show;
  bool WheelEnabled = true;
  UnicodeString LooseProjectPath;
  // The show playing, or the program name a loose project stands for.
  UnicodeString ShowPath;
  // ShowPath's folder, without the final backslash.
  UnicodeString ShowFolder;
  // The first show's version: every show opened later must have it.
  UnicodeString ShowVersion;
  bool IsLooseProject = false;
  // The last show asked for could not be opened (its error box was shown).
  bool LoadFailed = false;
  bool EndReached = false;
  bool ExitRequested = false;
  bool ActionBusy = false;
  bool StartupMode = false;
  bool Closing = false;
  int64_t CreatedAt = 0;
  bool SavedPause = false;
  bool ResumeAfterGoTo = false;
  // Shows to come back to, the last one opened on top.
  std::vector<TRef<TRunStackItem>> RunStack;
  // What the shows of this play may still start and open.
  TShowConsent Consent;

 protected:
  void Dispose() override;

 private:
  // Runs a program or another show when the window closes; true when the
  // program goes on.
  bool TakeOverOnClose();
  // Actions 12 and 14: the show of a command line in this window.
  bool OpenOtherShow(const TQivActionInfo& action);
  // Opens the show at path from start; comeBack keeps the current show on
  // the return stack.
  bool OpenOtherShowAt(const UnicodeString& path, TStartPosition start, bool comeBack);
  // Where a show a command line names lies: beside the current show.
  UnicodeString FindOtherShow(const UnicodeString& path);
  // Starts programs, documents and addresses through the command filter
  // and the person's consent; beforeStart runs once the questions are over,
  // before anything starts. The person may end the show in a box: the
  // window then closes as by hand (nothing runs on exit).
  void RunText(const UnicodeString& text, TActionOrigin origin, const std::function<void()>& beforeStart = {});
};

// The main form of the running program (nil before the main block made it).
extern TMainForm* MainForm;

// ---- The main block

// A path of the command line made absolute: a relative one against the
// current folder when a show (or its ".qivshow" file, or a bundle) lies
// there, else against the program's folder; a rooted one on the program's
// drive.
UnicodeString ResolveStartPath(const UnicodeString& path);

// Checks the display, chooses the log, makes the application, opens the
// show the command line names and plays it; the exit code of the process.
int32_t RunMainBlock();

// ---- The end of the process

// 0 unless an action ended the program with code 1.
extern int32_t RunTimeExitCode;
// Some error box (or its text on standard error) was shown.
extern bool ErrorBoxShown;
// The process's exit code: the run-time code, else 1 after an error box,
// else 0.
int32_t ProcessExitCode();
// The code of a start that failed: the display check, a show that could
// not be opened, an error that ended the main block.
constexpr int32_t StartFailedExitCode = 1;
// The code of a player whose display could not be opened or went away: a
// kiosk's supervisor starts it again once the display is back.
constexpr int32_t DisplayLostExitCode = 3;
// Flushes the log, removes the process's temporary folders and ends the
// process with the code, without running the units' end steps (threads of
// the show may still run).
[[noreturn]] void EndProcess(int32_t exitCode);

void InitMainUnit();
void DoneMainUnit();
