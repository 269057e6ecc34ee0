#include "engine/MainUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "core/kvCaseFolding.h"
#include "core/kvLog.h"
#include "core/kvPathServices.h"
#include "core/kvStartup.h"
#include "core/kvStream.h"
#include "core/kvStringUtils.h"
#include "core/kvTempManager.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "core/sxInstanceMutex.h"
#include "core/sxStringUtils.h"
#include "engine/QivThirdSlide3.h"
#include "engine/kvCommandUtils.h"
#include "engine/kvMainFormSlides.h"
#include "engine/kvQivDialogUtils.h"
#include "imaging/kvColorProfile.h"
#include "media/FFMpegDll2.h"
#include "platform/win/kvInputTypes.h"
#include "platform/win/sxScreen.h"
#include "platform/win/winApplication.h"
#include "platform/win/winWndAPI.h"
#include "render3d/Dev3DCore.h"
#include "show/container/kvColorSystem.h"
#include "show/container/kvQivLoader2.h"
#include "show/container/kvQivUnpack.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameMessageBox.h"

namespace {
TRef<TPlayerCommandLine> Program;

int32_t PositionValue(const UnicodeString& text) {
  int32_t value = StrToIntDef(text, 0);
  return value >= 1 ? value - 1 : 0;
}

void WindowLayerErrorBox(const UnicodeString& caption, const UnicodeString& text) {
  WndAPI()->MessageBox(0, text, caption, 0x30);  // MB_ICONWARNING
}

bool InterfaceHas3D() { return BackEnd3D().IsAvailable(); }

// text with scheme in front unless it begins, in any case, with one of
// schemes.
UnicodeString WithScheme(const UnicodeString& text, std::initializer_list<UnicodeStringView> schemes) {
  for (UnicodeStringView scheme : schemes)
    if (text.size() >= scheme.size() && SameText(UnicodeStringView(text).substr(0, scheme.size()), scheme)) return text;
  return UnicodeString(*schemes.begin()) + text;
}

constexpr int32_t HandCursor = 4;

// Keys that end a stop of the show when its control keys are off: Pause,
// Space, Page Down, Right, Browser Forward, Media Next Track and Media
// Play/Pause.
bool IsBarrierReleaseKey(uint16_t key) {
  for (uint16_t release : {19, 32, 34, 39, 167, 176, 179})
    if (key == release) return true;
  return false;
}

// The name a loose project with "opt_exefn" stands for: it opens that
// project, which is the show playing, not a file to read.
bool StandsForLooseProject(const UnicodeString& path) {
  return !ShowExeProject.empty() && !ShowExeName.empty() && SameText(path, ShowExeName);
}
}  // namespace

int32_t RunTimeExitCode = 0;
bool ErrorBoxShown = false;

int32_t ProcessExitCode() { return RunTimeExitCode != 0 ? RunTimeExitCode : ErrorBoxShown ? StartFailedExitCode : 0; }
TStartupErrorSink StartupErrorSink = &WindowLayerErrorBox;
THardware3DCheck Hardware3DCheck = &InterfaceHas3D;
TDisplayFailure UnreachableDisplayReason = nullptr;

const char16_t* const NoAccelerationMessage =
    u"Slideshow requires hardware acceleration of the video card.\rIt is highly recommended to update or reinstall "
    u"the drivers of your video card.";
const char16_t* const LowColorMessage =
    u"Currently you have 256 or 16 colors display mode.\rSet True color or High color display mode.";

// ---- Command line

void TPlayerCommandLine::Create(std::span<const UnicodeString> arguments) {
  TRefObject::Create();
  Tokens = New<TStringList>();
  for (const UnicodeString& argument : arguments) Tokens->Add(argument);
  FileSwitches();
}

void TPlayerCommandLine::Create(UnicodeStringView text) {
  TRefObject::Create();
  Tokens = New<TStringList>();
  TokenizeCommandLine(text, Tokens.get());
  FileSwitches();
}

void TPlayerCommandLine::FileSwitches() {
  Switches = New<TCommandsStorage>();
  OptionsEnd = Tokens->GetCount();
  UnicodeString name;
  for (int32_t i = 0; i < Tokens->GetCount(); ++i) {
    UnicodeString token = Tokens->GetString(i);
    if (token == u"--" && OptionsEnd == Tokens->GetCount()) {
      // What follows are plain arguments, whatever they begin with.
      OptionsEnd = i;
      name.clear();
      continue;
    }
    if (token.empty()) continue;
    if (token[0] == u'-' && i < OptionsEnd) {
      name = LowerCase(UnicodeStringView(token).substr(1));
      Switches->FindOrAdd(name);
    } else {
      Switches->FindOrAdd(name)->Add(static_cast<TRefObject*>(New<TCommandItem>(token).Detach()));
    }
  }
}

bool TPlayerCommandLine::HasSwitch(const UnicodeString& name) { return Switches->FindCommand(LowerCase(name)); }

bool TPlayerCommandLine::GetSwitchParam(const UnicodeString& name, int32_t index, UnicodeString& text) {
  text.clear();
  TCommand* command = Switches->FindCommand(LowerCase(name));
  TCommandItem* item = command ? command->GetParam(index) : nullptr;
  if (!item) return false;
  text = item->Text;
  return true;
}

bool TPlayerCommandLine::HasRawArgument(const UnicodeString& text) {
  for (int32_t i = 0; i < OptionsEnd; ++i)
    if (Tokens->GetString(i) == text) return true;
  return false;
}

UnicodeString TPlayerCommandLine::FirstParam() {
  UnicodeString text;
  GetSwitchParam(u"", 0, text);
  return text;
}

int32_t TPlayerCommandLine::FindOptionBeforeShow(const UnicodeString& text) {
  int32_t show = ShowPathIndex();
  int32_t end = show >= 0 ? std::min(show, OptionsEnd) : OptionsEnd;
  for (int32_t i = 0; i < end; ++i)
    if (Tokens->GetString(i) == text) return i;
  return -1;
}

int32_t TPlayerCommandLine::ShowArgumentIndex() {
  bool valueNext = false;
  for (int32_t i = 0; i < Tokens->GetCount(); ++i) {
    UnicodeString token = Tokens->GetString(i);
    if (token.empty() || i == OptionsEnd) continue;
    if (i > OptionsEnd) return i;
    if (token[0] == u'-') {
      UnicodeString name = LowerCase(UnicodeStringView(token).substr(1));
      valueNext = false;
      for (const char16_t* withValue : {u"exename", u"filename", u"slide", u"time", u"display", u"icc"})
        if (name == withValue) valueNext = true;
      continue;
    }
    if (std::exchange(valueNext, false) || token == u"/s" || token == u"/S") continue;
    return i;
  }
  return -1;
}

int32_t TPlayerCommandLine::ShowPathIndex() {
  for (const char16_t* name : {u"filename", u"exename"}) {
    if (!HasSwitch(name)) continue;
    // The first value of the switch's first place, as GetSwitchParam reads it.
    for (int32_t i = 0; i + 1 < OptionsEnd; ++i) {
      UnicodeString token = Tokens->GetString(i);
      if (token.empty() || token[0] != u'-' || LowerCase(UnicodeStringView(token).substr(1)) != name) continue;
      UnicodeString value = Tokens->GetString(i + 1);
      if (!value.empty() && value[0] != u'-') return i + 1;
    }
  }
  return ShowArgumentIndex();
}

UnicodeString TPlayerCommandLine::ShowArgument() {
  int32_t index = ShowArgumentIndex();
  return index >= 0 ? Tokens->GetString(index) : UnicodeString();
}

TPlayerCommandLine* ProgramCommandLine() {
  if (!Program) {
    // The process's arguments begin with the program itself: leave it out.
    std::span<const UnicodeString> arguments(CommandLineArguments);
    Program = New<TPlayerCommandLine>(arguments.empty() ? arguments : arguments.subspan(1));
  }
  return Program.get();
}

void SetProgramCommandLine(TPlayerCommandLine* commandLine) { Program = TRef<TPlayerCommandLine>::Share(commandLine); }

bool GetSwitchParam(const UnicodeString& name, int32_t index, UnicodeString& text) {
  return ProgramCommandLine()->GetSwitchParam(name, index, text);
}
bool HasSwitch(const UnicodeString& name) { return ProgramCommandLine()->HasSwitch(name); }
bool HasRawArgument(const UnicodeString& text) { return ProgramCommandLine()->HasRawArgument(text); }

TStartPosition GetStartPosition(TPlayerCommandLine* commandLine) {
  UnicodeString text;
  if (commandLine->GetSwitchParam(u"slide", 0, text)) return {PositionValue(text), false};
  if (commandLine->GetSwitchParam(u"time", 0, text)) return {PositionValue(text), true};
  return {};
}

TStartPosition GetStartPosition() { return GetStartPosition(ProgramCommandLine()); }

// ---- Shows and paths

UnicodeString LocateShowFile(const UnicodeString& path) {
  if (!ShowExeProject.empty() && !ShowExeName.empty() && LowerCase(path) == LowerCase(ShowExeName)) return path;
  if (ExtractFileExt(path) != u".app") return path;
  UnicodeString inner = path + u"\\Contents\\Resources\\slideshow.dat";
  if (FileExists(inner)) return inner;
  return ChangeFileExt(path, u".qivshow");
}

// ---- Start-up errors and the display check

UnicodeString GetErrorCaption() { return ChangeFileExt(ExtractFileName(ProgramPath), u"") + u" Error"; }

void ShowStartupError(const UnicodeString& text) {
  ErrorBoxShown = true;
  if (StartupErrorSink) StartupErrorSink(GetErrorCaption(), text);
}

bool CheckDisplay() {
  bool result = true;
  if (!Hardware3DCheck || !Hardware3DCheck()) {
    ShowStartupError(NoAccelerationMessage);
    result = false;
  }
  if (GetScreen()->GetBitsPerPixel() <= 15) {
    ShowStartupError(LowColorMessage);
    return false;
  }
  return result;
}

int32_t ReportUnreachableDisplay(const UnicodeString& reason) {
  ChooseLog();
  UnicodeString line =
      u"Display: " + reason + u"; nothing is played (exit code " + IntToStr(DisplayLostExitCode) + u")";
  GetLog()->Write(line);
  // Once on standard error: a log that writes there ("-log") has it already.
  if (!dynamic_cast<TStdLog*>(GetLog())) DebugOutput(line);
  return DisplayLostExitCode;
}

// ---- Log and colour management

void ChooseLog() {
  if (HasSwitch(u"filelog")) {
    UnicodeString where;
    uint32_t error = 0;
    TRef<TLog> log = OpenPlayerFileLog(where, error);
    // A log anywhere but beside the program is named, so it can be found.
    UnicodeString name = ChangeFileExt(ExtractFileName(ProgramPath), u"");
    UnicodeString file = PlayerLogFile();
    if (where.empty())
      DebugOutput(name + u": the log could not be written to " +
                  (file.empty() ? UnicodeString(u"$XDG_STATE_HOME/ostrel") : UserPath(file)) + u" (" +
                  SysErrorMessage(error) + u")");
    else if (where != ProgramLogFile())
      DebugOutput(name + u": the log goes to " + UserPath(where));
    SetLog(std::move(log));
  } else if (HasSwitch(u"log"))
    SetLog(New<TStdLog>());
  GetLog()->WriteStartBanner();
  ChooseColorManagement();
}

void ChooseColorManagement() {
  UnicodeString display;
  GetDisplayColorProfile(display, 0);
  DisplayProfileName = display;
  if (HasSwitch(u"noicc")) {
    NoColorManagement = true;
    return;
  }
  if (!HasSwitch(u"icc")) return;
  UnicodeString name;
  GetSwitchParam(u"icc", 0, name);
  if (name.empty() || SameText(name, u"auto")) name = DisplayProfileName;
  TRef<TColorProfile> profile;
  if (SameText(name, u"sRGB")) {
    profile = TRef<TColorProfile>::Share(SRGBProfile);
  } else if (SameText(name, u"AdobeRGB")) {
    profile = TRef<TColorProfile>::Share(AdobeRGBProfile);
  } else if (SameText(name, u"ZuverIDU")) {
    profile = TRef<TColorProfile>::Share(ZuverIDUProfile);
  } else if (!name.empty() && FileExists(name)) {
    TBytes data;
    if (LoadFileBytes(name, data)) profile = ColorProfileFromData(data, name);
    if (!profile) profile = TRef<TColorProfile>::Share(SRGBProfile);
  }
  CommandLineProfile = profile;
}

// ---- Opening the first show

namespace {
// A path in a message, as the user wrote it, in double quotes.
UnicodeString QuotedPath(const UnicodeString& path) { return u"\"" + UserPath(path) + u"\""; }

// A show that did not open, in the log as in its box (the box may be gone
// unseen, or never shown without a display): its lines joined on one.
void ShowOpenFailure(TFormServices* owner, const UnicodeString& text) {
  UnicodeString line;
  for (char16_t c : text) {
    if (c != u'\r')
      line += c;
    else
      line += !line.empty() && line.back() == u':' ? u" " : u": ";
  }
  GetLog()->Write(u"Show not opened: " + line);
  ShowErrorBox(owner, text);
}

// A show whose project can be played: its source is made here, so that a
// project the source refuses (slide times out of order) fails like a file
// that does not open. reason: the failure's text, kept when the file opens
// but its project does not (that says more than a missing file).
template <class TOpen>
TRef<TQivShowLocator> OpenPlayable(TOpen open, UnicodeString& error, UnicodeString& reason) {
  try {
    TRef<TQivShowLocator> show = open(error);
    if (show) show->GetSource();
    return show;
  } catch (const Exception& e) {
    if (reason.empty()) reason = e.Message;
  } catch (const std::exception& e) {
    if (reason.empty()) reason = StdUtf8ToUnicode(e.what());
  }
  return {};
}
}  // namespace

TRef<TQivShowLocator> OpenStartShow(const UnicodeString& path, bool packed, UnicodeString& errorText) {
  errorText.clear();
  UnicodeString reason;
  if (packed) {
    UnicodeString error;
    auto openFile = [](const UnicodeString& file) {
      return [file](UnicodeString& error) { return OpenShowFile(LocateShowFile(file), error); };
    };
    TRef<TQivShowLocator> show = OpenPlayable(openFile(path), error, reason);
    if (show) return show;
    UnicodeString second = ChangeFileExt(path, u".qivshow");
    UnicodeString secondError;
    show = OpenPlayable(openFile(second), secondError, reason);
    if (show) return show;
    if (error.empty()) error = secondError;
    if (!reason.empty()) error = reason;
    // A path that already ends in ".qivshow" was tried once, and is named once.
    UnicodeString paths = QuotedPath(path);
    if (UserPath(second) != UserPath(path)) paths += u" or " + QuotedPath(second);
    errorText = (error.empty() ? UnicodeString(u"Can`t Load Show") : error) + u"\r" + paths;
    return {};
  }
  UnicodeString error;
  TRef<TQivShowLocator> show = OpenPlayable(
      [&path](UnicodeString& error) { return OpenProjectFile(NormalizeSlashes(path), error); }, error, reason);
  if (!reason.empty()) error = reason;
  if (!show) errorText = (error.empty() ? UnicodeString(u"Can`t Load .qiv File") : error) + u"\r" + QuotedPath(path);
  return show;
}

bool ExclusiveFullScreenAllowed = false;

void PrepareFFmpegFolder(TQivShowLocator*) {
  static bool chosen = false;
  if (chosen) return;
  chosen = true;
  FFmpegFolder.clear();
  // Loading the libraries takes tens of milliseconds: after the first
  // picture, unless a video or a sound needs them earlier.
  AfterFirstPicture([] {
    if (!InitFFmpeg()) GetLog()->Write(u"FFmpeg: the system's libraries did not load; videos play without them");
  });
}

void PrepareVideoOutput(TQivShowLocator* show) {
  PrepareFFmpegFolder(show);
  ExclusiveFullScreenAllowed = false;
}

bool DrawnErrorBoxes = true;

void ShowErrorBox(TFormServices* owner, const UnicodeString& text) {
  auto* drawn = dynamic_cast<TDrawFormServices*>(owner);
  if (DrawnErrorBoxes && drawn && drawn->Form && FormServicesFactory && CreateButtonProc) {
    try {
      TIconImageRec icon;
      LoadStockIcon(icon, 1);
      const UnicodeString ok[] = {u"Ok"};
      ErrorBoxShown = true;
      ShowMessageBox(owner, text, GetErrorCaption(), ok, icon, 0, 0);
      return;
    } catch (const std::exception& e) {
      // An error must still be seen when its box cannot be made.
      GetLog()->Write(u"ShowErrorBox: " + StdUtf8ToUnicode(e.what()));
    }
  }
  ShowStartupError(text);
}

void ShowErrorBox(const UnicodeString& text) { ShowErrorBox(MainForm ? MainForm->Services : nullptr, text); }

// ---- The main block

UnicodeString ResolveStartPath(const UnicodeString& path) {
  UnicodeString normal = NormalizeSlashes(path);
  UnicodeString beside = ResolvePathIn(ExtractFilePath(ProgramPath), path);
  if (GetPathRootLength(normal) > 0 || (!normal.empty() && normal[0] == u'\\')) return beside;
  auto found = [](const UnicodeString& file) {
    return FileExists(file) || DirectoryExists(file) || FileExists(ChangeFileExt(file, u".qivshow"));
  };
  // Typed in a terminal, a relative path means the folder the person is in;
  // a show found in neither place is reported there too.
  UnicodeString here = ResolvePathIn(GetCurrentDir(false), normal);
  return found(here) || !found(beside) ? here : beside;
}

int32_t RunMainBlock() {
  int32_t answered = 0;
  if (AnswerProgramOptions(ProgramCommandLine()->Tokens.get(), answered)) return answered;
  // The person at the screen trusts the show: its programs start unasked.
  // Only as an argument of its own ahead of the show: a show's path never
  // turns it on.
  int32_t trust = ProgramCommandLine()->FindOptionBeforeShow(u"--allow-programs");
  ProgramsAllowed = trust >= 0;
  // A display named but not there ends the player before anything plays
  // unseen, off screen.
  if (UnicodeString reason = UnreachableDisplayReason ? UnreachableDisplayReason() : UnicodeString(); !reason.empty())
    return ReportUnreachableDisplay(reason);
  if (!CheckDisplay()) return StartFailedExitCode;
  NoteStartupPhase(u"display");
  ChooseLog();
  // Which argument it was, so a trust nobody meant to give can be traced.
  if (ProgramsAllowed)
    GetLog()->Write(u"Programs: the show's programs start without asking (--allow-programs, argument " +
                    IntToStr(trust + 1) + u" of " + IntToStr(ProgramCommandLine()->Tokens->GetCount()) + u")");
  NoteStartupPhase(u"log");
  CreateWinApplication();
  TRef<TFormServices> services = CreateFormServices(1, false);
  NoteStartupPhase(u"window made");
  services->CloseAction = 1;
  // The form lives until the process ends: the engine's threads may still
  // read it, and the process ends without the units' end steps.
  MainForm = New<TMainForm>(services.get()).Detach();
  services.Detach();
  NoteStartupPhase(u"main form");
  // A show that cannot be played is a failure; one refused at its password
  // is the user's choice.
  if (!MainForm->Start()) return MainForm->LoadFailed ? StartFailedExitCode : ProcessExitCode();
  // The application's run shows its main form; a hidden form never paints.
  if (!MainForm->Services->IsVisible()) MainForm->Services->ShowForm();
  NoteStartupPhase(u"window shown");
  GetLog()->Write(u"Start-up: window shown after " + IntToStr(int32_t(GetTimeMs() - LogStartTick)) + u" ms");
  Application->Run();
  return ProcessExitCode();
}

// ---- The main form

TMainForm* MainForm = nullptr;

TPlacementSwitches GetPlacementSwitches() {
  TPlacementSwitches switches;
  switches.DesktopAlign = HasSwitch(u"desktopalign");
  GetSwitchParam(u"display", 0, switches.Display);
  return switches;
}

void TRunStackItem::Create(const UnicodeString& path, int32_t slide) {
  TRefObject::Create();
  Path = path;
  Slide = slide;
}

void TMainForm::Create(TFormServices* services) {
  Assert(services != nullptr && services->RootControl != nullptr, u"", "MainUnit", 200);
  TFormComponent::Create(services->RootControl, true, false, true);
  services->OnCloseQuery = [this](TFormServices*) { return CloseQuery(); };
  // The least size a show stays usable at, in the form's pixels (DPI-scaled).
  services->SetMinSize(services->RootControl->ScaleX(320), services->RootControl->ScaleY(180));
  Viewer = New<TQivShowViewer>(this);
  Viewer->Placement = GetPlacementSwitches();
  Viewer->SetActionsEnabled(true);
  Viewer->OnMouse = [this](uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) {
    MouseAction(shift, x, y, button, kind);
  };
  Viewer->OnWheel = [this](uint32_t shift, int32_t x, int32_t y, int32_t notches) { MouseWheel(shift, x, y, notches); };
  Viewer->OnKey = [this](uint32_t shift, uint16_t& key, int32_t kind) { KeyPressed(shift, key, kind); };
  Viewer->OnPosition = [this](int32_t time, int32_t length, bool ended) { PositionChanged(time, length, ended); };
  Viewer->OnSlideAction = [this](const TQivActionInfo& action, TActionOrigin origin) { SlideAction(action, origin); };
  Viewer->OnPrint = [this](TImage* image) { PrintFrame(image); };
  // The pointer's poll stops while it rests: the cursor follows the show.
  Viewer->OnHoverChanged = [this] { UpdateCursor(); };
  if (auto* drawn = dynamic_cast<TDrawFormServices*>(services); drawn && drawn->Form) {
    MouseMonitor = New<TMouseMonitor>(drawn->Form, false);
    MouseMonitor->IgnoreMouse = HasRawArgument(u"-nomouse");
    MouseMonitor->OnActivate = [this](TMouseMonitor*, bool active) { ActivateChanged(active); };
    MouseMonitor->OnIdleChanged = [this](TMouseMonitor*) { IdleChanged(); };
    MouseMonitor->OnCheck = [this](TMouseMonitor*) { UpdateCursor(); };
    MouseMonitor->SetOnEnter([this](TMouseMonitor*) { PointerEnterLeave(); });
    MouseMonitor->SetOnLeave([this](TMouseMonitor*) { PointerEnterLeave(); });
  }
  CreatedAt = GetTimeMs();
}

void TMainForm::Dispose() {
  if (Viewer) {
    Viewer->OnMouse = nullptr;
    Viewer->OnWheel = nullptr;
    Viewer->OnKey = nullptr;
    Viewer->OnPosition = nullptr;
    Viewer->OnSlideAction = nullptr;
    Viewer->OnPrint = nullptr;
    Viewer->OnHoverChanged = nullptr;
  }
  if (Services) Services->OnCloseQuery = nullptr;
  if (MouseMonitor) {
    MouseMonitor->OnActivate = nullptr;
    MouseMonitor->OnIdleChanged = nullptr;
    MouseMonitor->OnCheck = nullptr;
    MouseMonitor->OnEnter = nullptr;
    MouseMonitor->OnLeave = nullptr;
  }
  MouseMonitor.reset();
  InputMapping.reset();
  RunStack.clear();
  Viewer.reset();
  Show.reset();
  if (MainForm == this) MainForm = nullptr;
  TFormComponent::Dispose();
}

bool TMainForm::Start() {
  StartupMode = HasRawArgument(u"-startup");
  TQivEngine::CoverMode = HasSwitch(u"cover");
  UnicodeString path;
  IsLooseProject = GetSwitchParam(u"filename", 0, path) && !path.empty();
  if (!IsLooseProject && !GetSwitchParam(u"exename", 0, path)) {
    // A show named as a plain argument, as file managers pass it: a project
    // file (".qiv") is a loose project, anything else a packed show.
    path = ProgramCommandLine()->ShowArgument();
    IsLooseProject = SameText(ExtractFileExt(path), u".qiv");
    if (path.empty()) path = ProgramPath;
  }
  path = ResolveStartPath(path);
  LooseProjectPath = IsLooseProject ? path : UnicodeString();
  TStartPosition start = GetStartPosition();
  if (!LoadShow(path, !IsLooseProject, start.Value, start.IsTime)) return false;
  ShowVersion = Show->Version;
  Viewer->SetPaused(false);
  return true;
}

bool TMainForm::LoadShow(const UnicodeString& path, bool packed, int32_t position, bool isTime) {
  bool resume = !Viewer->Paused;
  if (resume) Viewer->SetPaused(true);
  UnicodeString error;
  TRef<TQivShowLocator> show = OpenStartShow(path, packed, error);
  NoteStartupPhase(u"show read");
  LoadFailed = !show;
  if (!show) {
    ShowOpenFailure(Services, error);
    return false;
  }
  PrepareVideoOutput(show.get());
  NoteStartupPhase(u"video libraries");
  TQivSource* source = show->GetSource();
  Assert(source != nullptr, u"", "MainUnit", 286);
  // Refused or cancelled: the show goes unplayed and the caller's show stays.
  if (!AccessGranted(Services, source)) return false;
  Show = show;
  SetCurrentShow(show.get());
  InputMapping = New<TInputMappingClass>(show->Project.get());
  WheelEnabled = show->Project->ReadInteger(u"main", u"opt_lockwheel", 0) != 1;
  if (Services) Services->SetCaption(show->Project->ReadString(u"Main", u"opt_scr_caption", u"QivViewer"));
  // Until the show's first frame the window shows the show's hider colour,
  // not the light face of forms: a dark show starts without a flash.
  if (auto* drawn = dynamic_cast<TDrawFormServices*>(Services); drawn && drawn->Form)
    drawn->Form->Color = FColorToARGB(source->HiderColor, 255);
  if (MouseMonitor) {
    int32_t hide = show->Project->ReadInteger(u"main", u"opt_hidecursor", 0);
    int32_t timeout = hide == 2 ? show->Project->ReadInteger(u"main", u"opt_hc2_hideinterval", 0) * 1000 : 0;
    MouseMonitor->SetIdleTimeout(timeout);
    MouseMonitor->SetIdle(hide == 1 || hide == 2);
  }
  int32_t startTime = isTime ? position : (position > 0 ? SlideStartTime(source, position) : 0);
  NoteStartupPhase(u"show set up");
  Viewer->Open(show->Accessor.get(), show->Project.get(), startTime);
  NoteStartupPhase(u"show opened");
  if (resume) Viewer->SetPaused(false);
  ShowPath = path;
  // A loose project stands for the program it will be packed into: shows
  // that open that program open the project.
  UnicodeString exeName = show->Project->ReadString(u"Main", u"opt_exefn", u"");
  if (!packed && !exeName.empty()) {
    ShowPath = exeName;
    ShowExeName = exeName;
    ShowExeProject = NormalizeSlashes(path);
  }
  ShowFolder = ExcludeTrailingBackslash(ExtractFilePath(ShowPath));
  Consent.OwnFolder = ExcludeTrailingBackslash(ExtractFilePath(path));
  GetLog()->Write(u"Open show: " + UserPath(path));
  if (!(source->ShowLength > 0))
    GetLog()->Write(u"Show: its slides have no times (a show of no length): it ends at once, whatever its repeat");
  return true;
}

bool TMainForm::CloseQuery() {
  if (Closing) return false;
  Closing = true;
  bool goesOn = false;
  try {
    goesOn = TakeOverOnClose();
  } catch (...) {
    Closing = false;
    throw;
  }
  Closing = false;
  if (goesOn) return false;
  if (Viewer) {
    Viewer->OnPosition = nullptr;
    Viewer->OnSlideAction = nullptr;
    Viewer->OnPrint = nullptr;
    Viewer->SetPaused(true);
    if (Viewer->Engine) {
      for (const UnicodeString& frames : Viewer->Engine->ClosingLines()) GetLog()->Write(frames);
      if (UnicodeString sync = Viewer->Engine->GetSyncTally().Line(); !sync.empty()) GetLog()->Write(sync);
    }
    TPlayAnimator* pump = Viewer->Animator.get();
    UnicodeString line = u"Pump: " + IntToStr(int32_t(pump->Frames)) + u" frames (" +
                         IntToStr(int32_t(pump->IdleFrames)) + u" with nothing to draw, " +
                         IntToStr(int32_t(pump->QuietRests)) + u" rests over a still picture), " +
                         IntToStr(int32_t(pump->LateFrames)) + u" late, " + IntToStr(int32_t(pump->Stalls)) +
                         u" stalls";
    if (T3DScreen* screen = FormScreen(Services); screen && screen->PresentIntervals.Count() > 0)
      line += u", present interval median " + FloatToStrTrim(screen->PresentIntervals.Quantile(0.5), 1) +
              u" ms, 99th percentile " + FloatToStrTrim(screen->PresentIntervals.Quantile(0.99), 1) + u" ms";
    GetLog()->Write(line);
  }
  if (Application) Application->Terminate();
  return true;
}

bool TMainForm::TakeOverOnClose() {
  if (!Show) return false;
  TIniFile* project = Show->Project.get();
  int32_t mode = project->ReadInteger(u"Main", u"opt_runapponexit", 0);
  if (project->ReadInteger(u"Main", u"opt_runapponexitiflastslide", 1) == 1 && !EndReached) mode = 0;
  EndReached = false;
  // Closing the window by hand runs nothing and returns nowhere.
  bool exitRequested = std::exchange(ExitRequested, false);
  if (!exitRequested) mode = 0;
  UnicodeString onExit = project->ReadString(u"Main", u"opt_runapponexitfn", u"");
  if ((mode == 1 || mode == 2) && !onExit.empty()) {
    TQivActionInfo action;
    action.Code = mode == 1 ? pcRunApp : pcRunPresentation;
    action.Text = onExit;
    // A show opened here keeps the program running. The command on exit
    // is the show's own, whatever ended it.
    if (ExecuteAction(action, TActionOrigin::Show) && mode == 2) return true;
  }
  if (!exitRequested || RunStack.empty()) return false;
  TRef<TRunStackItem> item = std::move(RunStack.back());
  RunStack.pop_back();
  // The path as it was, never a text to split again: a name may hold quotes.
  return OpenOtherShowAt(FindOtherShow(item->Path), {item->Slide > 0 ? item->Slide - 1 : 0, false}, false);
}

void TMainForm::ActivateChanged(bool active) {
  if (!Viewer || !Show || Show->Project->ReadInteger(u"main", u"opt_pausewheninactive", 1) != 1) return;
  if (!active) {
    SavedPause = Viewer->Paused;
    Viewer->SetPaused(true);
  } else {
    Viewer->SetPaused(SavedPause);
  }
}

bool TMainForm::ExecuteAction(const TQivActionInfo& action, TActionOrigin origin) {
  if (!Viewer) return false;
  TQivSource* source = Show ? Show->GetSource() : nullptr;
  switch (action.Code) {
    case pcExit:
      ExitRequested = true;
      if (Services) Services->Close(0);
      return true;
    case pcPrevSlide:
      if (source) Viewer->GoTo(PrevSlideTime(source, Viewer->Time), Viewer->Paused);
      return true;
    case pcNextSlide:
      if (Viewer->Engine && Viewer->Engine->GetPlayState().AtBarrier())
        Viewer->Engine->ReleaseBarrier();
      else if (source)
        Viewer->GoTo(NextSlideTime(source, Viewer->Time, Viewer->Paused), Viewer->Paused);
      return true;
    case pcPause:
      if (Viewer->Engine && Viewer->Engine->GetPlayState().AtBarrier())
        Viewer->Engine->ReleaseBarrier();
      else
        Viewer->SetPaused(!Viewer->Paused);
      return true;
    case pcPrint: Viewer->Print(); return true;
    case pcGotoSlide: {
      if (!source) return true;
      // A jump while an earlier one waits for its slides keeps its resume.
      ResumeAfterGoTo = ResumeAfterGoTo || !Viewer->Paused;
      Viewer->SetPaused(true);
      int32_t slide = action.Value == -1 ? FindSlideByName(source, action.Text) : action.Value - 1;
      Viewer->SetPosition(SlideStartTime(source, slide));
      if (ResumeAfterGoTo) RequestAnimation();
      return true;
    }
    case pcOpenWebSite:
      // No address: nothing to open (the bare scheme would start the browser).
      if (!action.Text.empty()) RunText(WithScheme(action.Text, {u"http://", u"https://"}), origin);
      return true;
    case pcWriteEmail:
      if (!action.Text.empty()) RunText(WithScheme(action.Text, {u"mailto:"}), origin);
      return true;
    case pcRunApp: RunText(action.Text, origin); return true;
    case pcRunAppAndExit:
      // The person is asked while the window is still there; it closes
      // before anything starts.
      RunText(action.Text, origin, [this] {
        if (Services) Services->Close(0);
      });
      return true;
    case pcRunPresentation:
    case pcRunPresentationAndReturn: return OpenOtherShow(action);
    case pcStop:
      ResumeAfterGoTo = false;
      Viewer->SetPaused(true);
      Viewer->SetPosition(0);
      return true;
    case pcCloseDialog:
      // No dialog was open: the show ends the program with an error code.
      ExitRequested = true;
      RunTimeExitCode = 1;
      if (Services) Services->Close(0);
      return true;
    case 19: Viewer->GoTo(action.Value, Viewer->Paused); return true;
    default: return false;
  }
}

int32_t TMainForm::CurrentSlide() {
  TQivSource* source = Show ? Show->GetSource() : nullptr;
  return source ? std::max(source->GetSlideAtTime(Viewer ? Viewer->Time : 0), 0) : 0;
}

void TMainForm::RunText(const UnicodeString& text, TActionOrigin origin, const std::function<void()>& beforeStart) {
  // The show stands where the program stands on the system shows are made
  // for: programs and documents a show names lie beside the show.
  TAfterCommands after =
      RunCommand(Services, text, ShowFolder.empty() ? ExtractFilePath(ProgramPath) : IncludeTrailingBackslash(ShowFolder),
                 origin, Consent, beforeStart);
  if (after == TAfterCommands::EndShow && !Closing) {
    ExitRequested = false;
    if (Services) Services->Close(0);
  }
}

UnicodeString TMainForm::FindOtherShow(const UnicodeString& named) {
  UnicodeString path = named;
  if (!ShowFolder.empty() && GetPathRootLength(path) == 0) path = ResolvePathIn(ShowFolder, path);
  UnicodeString exeName = Show ? Show->Project->ReadString(u"Main", u"opt_exefn", u"") : UnicodeString();
  if (FileExists(LocateShowFile(path)) || exeName.empty()) return path;
  // The shows were laid out beside the program the project stands for:
  // the same layout beside where the current show lies now.
  UnicodeString relative = ExtractRelativePath(ExtractFilePath(exeName), ExtractFilePath(path));
  UnicodeString candidate =
      JoinPath(CombinePath(IncludeTrailingBackslash(ShowFolder), relative, u'\\'), ExtractFileName(path));
  if (FileExists(LocateShowFile(candidate))) return candidate;
  candidate = JoinPath(ShowFolder, ExtractFileName(path));
  return FileExists(LocateShowFile(candidate)) ? candidate : path;
}

bool TMainForm::OpenOtherShow(const TQivActionInfo& action) {
  TRef<TPlayerCommandLine> line = New<TPlayerCommandLine>(action.Text);
  return OpenOtherShowAt(FindOtherShow(NormalizeSlashes(line->FirstParam())), GetStartPosition(line.get()),
                         action.Code == pcRunPresentationAndReturn);
}

bool TMainForm::OpenOtherShowAt(const UnicodeString& path, TStartPosition start, bool comeBack) {
  if (!Viewer) return false;
  UnicodeString version = ShowVersion;
  if (path != LooseProjectPath && !StandsForLooseProject(path)) {
    UnicodeString file = LocateShowFile(path);
    if (!ReadShowVersion(file, version)) {
      const char16_t* reason =
          FileExists(file) ? u"Not QivShow Executable File or File Corrupted:\r" : u"QivShow File not Found:\r";
      ShowOpenFailure(Services, reason + UserPath(path));
      return false;
    }
  }
  if (version != ShowVersion) {
    ShowOpenFailure(Services, u"QivShow ExeFile Version Mismatch:\r" + UserPath(path));
    return false;
  }
  TRef<TRunStackItem> item;
  if (comeBack) item = New<TRunStackItem>(ShowPath, CurrentSlide() + 1);
  bool paused = Viewer->Paused;
  if (LoadShow(path, path != LooseProjectPath, start.Value, start.IsTime)) {
    if (item) RunStack.push_back(item);
    Viewer->SetPaused(false);
    return true;
  }
  if (item) {
    // The show that was playing stays.
    Viewer->SetPaused(paused);
    return false;
  }
  ExitRequested = true;
  if (Services) Services->Close(0);
  return false;
}

void TMainForm::DoAnimate() {
  TFormComponent::DoAnimate();
  if (!ResumeAfterGoTo) return;
  if (!Viewer || !Viewer->Engine || Viewer->Engine->SlidesReadyForTime()) {
    ResumeAfterGoTo = false;
    if (Viewer) Viewer->SetPaused(false);
  } else {
    RequestAnimation();
  }
}

void TMainForm::KeyPressed(uint32_t shift, uint16_t& key, int32_t kind) {
  if (StartupMode && key == 13 && kind == 1) {
    TQivActionInfo action;
    action.Code = pcCloseDialog;
    ExecuteAction(action);
    key = 0;
    return;
  }
  TQivEngine* engine = Viewer->Engine.get();
  if (engine && engine->GetOverlay() && engine->GetOverlay()->HasOpenDialog()) {
    // A dialog takes the keys: Escape closes it, only F1 goes on. One that
    // fades out is gone for the keys: an Escape then ends the show.
    if (key == 27 && kind == 1) {
      Viewer->CloseDialog();
      key = 0;
      return;
    }
    if (key != 112) return;
  }
  TKeyMap* entry = InputMapping ? InputMapping->FindKey(shift, key, kind) : nullptr;
  if (entry && entry->Action.Code != pcNone) {
    if (entry->Action.Code == pcHelp) {
      Viewer->ShowHelp();
    } else {
      ExecuteAction(entry->Action);
    }
    key = 0;
    return;
  }
  bool down = kind == 1;
  if (down && key == 13 && (shift & 0xFF) == 4) {  // Alt+Enter
    ToggleFullScreen();
    key = 0;
    return;
  }
  // Without the show's control keys, the keys that go on still end a stop.
  if (down && InputMapping && !InputMapping->ControlKeys && IsBarrierReleaseKey(key) && Viewer->Engine &&
      Viewer->Engine->GetPlayState().AtBarrier())
    Viewer->Engine->ReleaseBarrier();
}

void TMainForm::MouseAction(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) {
  if ((MouseMonitor && MouseMonitor->IgnoreMouse) || GetTimeMs() - CreatedAt <= 999 || !Viewer) return;
  UpdateCursor();
  TQivActionInfo action = InputMapping ? InputMapping->MouseAction(shift, x, y, button, kind) : TQivActionInfo{};
  bool handled = false;
  if (MouseMonitor && MouseMonitor->Idle && action.Code != pcHelp) {
    // The cursor is hidden: the show's objects get nothing.
    if (action.Code != pcNone) ExecuteAction(action);
  } else {
    handled = Viewer->ProcessMouse(shift, x, y, button, kind, action);
  }
  if (handled || kind != 3 || action.Code != pcNone || !Show) return;
  if (Show->Project->ReadInteger(u"Main", u"opt_hidecursor", 2) != 1 &&
      Show->Project->ReadInteger(u"Main", u"opt_fcp", 0) == 1)
    ToggleFullScreen();
}

void TMainForm::SetCursorKind(int32_t kind) {
  if (!Viewer || Viewer->CursorKind == kind) return;
  Viewer->CursorKind = kind;
  if (Viewer->Frame) Viewer->Frame->RefreshMouseOver();
}

void TMainForm::UpdateCursor() {
  if (!Viewer || Viewer->CursorKind == crNone) return;
  TQivEngine* engine = Viewer->Engine.get();
  const bool overButton = engine && engine->GetHoverHasAction() && engine->GetHoverName() == u"TQivButton";
  SetCursorKind(overButton ? HandCursor : crDefault);
}

void TMainForm::IdleChanged() {
  if (!MouseMonitor) return;
  if (!MouseMonitor->Idle) {
    SetCursorKind(crDefault);
  } else if (Viewer && Viewer->Engine && Viewer->Engine->GetHoverName() == u"NavPanel") {
    // The cursor never hides over the navigation panel.
    MouseMonitor->SetIdle(false);
  } else {
    SetCursorKind(crNone);
  }
}

void TMainForm::PointerEnterLeave() {
  // A pointer gone from the window ends the hover states of the show: a
  // move far outside it, yet near enough that its point on the slide
  // stays a whole number the hit test can hold.
  if (Viewer && MouseMonitor && !MouseMonitor->IsCursorOver())
    Viewer->ProcessMouse(0, -32768, -32768, 0, 0, EmptyActionInfo);
}

void TMainForm::ToggleFullScreen() {
  if (Services) Services->SetFullScreen(!Services->IsFullScreen());
}

void TMainForm::MouseWheel(uint32_t shift, int32_t /*x*/, int32_t /*y*/, int32_t notches) {
  if (!WheelEnabled || !Viewer || !Show) return;
  TQivSource* source = Show->GetSource();
  if ((shift & 0xFF) == 8) {
    Viewer->GoTo(notches < 0 ? NextSlideTime(source, Viewer->Time, Viewer->Paused) : PrevSlideTime(source, Viewer->Time),
                 Viewer->Paused);
    return;
  }
  Viewer->SetPosition(Viewer->Time - notches * 700);
}

void TMainForm::PositionChanged(int32_t /*time*/, int32_t /*length*/, bool ended) {
  if (Closing || !ended || !Show) return;
  // A show of no length ends the program whatever its repeat: stopped at
  // its end it would leave an empty window for ever.
  TQivSource* source = Show->GetSource();
  if (source->RepeatMode != rmClose && source->ShowLength > 0) return;
  EndReached = true;
  ExitRequested = true;
  if (Services) Services->Close(0);
}

void TMainForm::SlideAction(const TQivActionInfo& action, TActionOrigin origin) {
  if (!Viewer || ActionBusy) return;
  ActionBusy = true;
  try {
    ExecuteAction(action, origin);
  } catch (...) {
    ActionBusy = false;
    throw;
  }
  ActionBusy = false;
}

void TMainForm::PrintFrame(TImage* image) {
  if (!Viewer) return;
  bool paused = Viewer->Paused;
  Viewer->SetPaused(true);
  int32_t slide = 0;
  TQivSource* source = Show ? Show->GetSource() : nullptr;
  if (source && source->SlideCount > 0) {
    int32_t count = source->SlideCount;
    slide = (source->GetSlideAtTime(Viewer->Time) % count + count) % count;
  }
  try {
    ::PrintFrame(Services, image, slide);
  } catch (...) {
    Viewer->SetPaused(paused);
    throw;
  }
  Viewer->SetPaused(paused);
}

void TMainForm::UnhandledKeyEvent(TKeyboardData* key) {
  KeyPressed(key->Shift, key->Key, key->Kind);
  if (key->Key == 0) {
    key->Handled = true;
    return;
  }
  TFormComponent::UnhandledKeyEvent(key);
}

// ---- The end of the process

void EndProcess(int32_t exitCode) {
  // The file log keeps its lines until its stream goes.
  SetLog(New<TLog>());
  DoneTempManager();
  CloseInstanceMutex();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exitCode);
}

void InitMainUnit() { ProgramPath = CommandLineExeName; }

void DoneMainUnit() {
  // The video libraries' loading may still be under way.
  FinishWorkAfterFirstPicture();
  Program.reset();
}
