/*
 * Turns a show project's [Main] options into key and mouse actions. Create parses the mouse option
 * words, then builds per-key chains with AddKey, each entry carrying the shift bits it needs.
 * FindKey walks a key's chain for the first entry whose kind and masked shift state match.
 * MouseAction checks the exit cases before the button options. In screen-saver mode every key
 * record answers the single exit entry.
 */
#include "engine/kvQivInputMapping.h"

#include "core/kvIni.h"

namespace {
// Shift, Alt and Ctrl: Win and the button bits never matter for keys.
constexpr uint32_t KeyMask = 14;
constexpr uint32_t CtrlState = 8;

int32_t ReadMainInt(TIniFile* project, UnicodeStringView key, int32_t defaultValue) {
  return project ? project->ReadInteger(u"Main", key, defaultValue) : defaultValue;
}
UnicodeString ReadMainString(TIniFile* project, UnicodeStringView key) {
  return project ? project->ReadString(u"Main", key, u"") : UnicodeString();
}
}  // namespace

// Each text is compared whole and case-sensitively; any other text, the empty one included, leaves
// the default action.
TQivActionInfo ParseMouseOption(const UnicodeString& text) {
  TQivActionInfo action;
  if (text == u"Exit")
    action.Code = pcExit;
  else if (text == u"Next slide")
    action.Code = pcNextSlide;
  else if (text == u"Prev. slide")
    action.Code = pcPrevSlide;
  else if (text == u"Help")
    action.Code = pcHelp;
  else if (text == u"Pause")
    action.Code = pcPause;
  else if (text == u"Go to first")
    action.Code = pcGotoSlide;
  return action;
}

void TInputMappingClass::Create(TIniFile* project) {
  TRefObject::Create();
  LeftMouse = ParseMouseOption(ReadMainString(project, u"opt_leftmouse"));
  RightMouse = ParseMouseOption(ReadMainString(project, u"opt_rightmouse"));
  DoubleClick = ParseMouseOption(ReadMainString(project, u"opt_dblclick"));
  ScreenSaver = ReadMainInt(project, u"opt_ssaver", 0) != 0;
  if (ScreenSaver) {
    ScreenSaverEntry = New<TKeyMap>();
    ScreenSaverEntry->Action.Code = pcExit;
  }
  // The move detector is made for screen-saver mode as well as for opt_exitonmove, so MouseAction
  // can end the show on movement in either case.
  if (ScreenSaver || ReadMainInt(project, u"opt_exitonmove", 0) != 0) MoveDetector = New<TMouseMoveDetector>();
  ControlKeys = ReadMainInt(project, u"opt_synchpermitcontrol", 1) != 0;

  AddKey(27, 0, pcExit, 0);  // Escape
  if (ControlKeys) {
    for (uint32_t key : {32u, 19u, 179u}) AddKey(key, 0, pcPause, 0);  // Space, Pause, Play/Pause
    AddKey(80, CtrlState, pcPause, 0);                                  // Ctrl+P
    AddKey(178, 0, pcStop, 0);                                          // Media Stop
    for (uint32_t key : {37u, 33u, 166u, 177u, 38u}) AddKey(key, 0, pcPrevSlide, 0);
    for (uint32_t key : {39u, 34u, 167u, 176u, 40u}) AddKey(key, 0, pcNextSlide, 0);
    AddKey(36, 0, pcGotoSlide, 0);  // Home: the first slide
    // End carries the slide count from [Times] as its value; without a project that count is 0.
    int32_t slideCount = project ? project->ReadInteger(u"Times", u"opt_slidescount", 0) : 0;
    AddKey(35, 0, pcGotoSlide, slideCount);  // End: the last slide
  }
  // F1 is mapped unless opt_lockf1 is exactly 1; any other value keeps help.
  if (ReadMainInt(project, u"opt_lockf1", 0) != 1) AddKey(112, 0, pcHelp, 0);  // F1
}

void TInputMappingClass::Dispose() {
  for (auto& chain : Keys) chain.reset();
  ScreenSaverEntry.reset();
  MoveDetector.reset();
  TRefObject::Dispose();
}

void TInputMappingClass::AddKey(uint32_t key, uint32_t required, int32_t code, int32_t param) {
  TRef<TKeyMap> entry = New<TKeyMap>();
  entry->Mask = KeyMask;
  entry->Required = required;
  entry->Kind = 1;
  entry->Action.Code = code;
  entry->Action.Value = param;
  // The new entry goes to the head of the key's chain, so FindKey finds the entry added last for a
  // key first.
  entry->Next = std::move(Keys[key]);
  Keys[key] = std::move(entry);
}

TKeyMap* TInputMappingClass::FindKey(uint32_t shift, uint32_t key, int32_t kind) {
  // In screen-saver mode any key, kind or shift state answers the exit entry, before the range
  // check.
  if (ScreenSaver) return ScreenSaverEntry.get();
  // Key codes past the 256 slots map to nothing.
  if (key >= Keys.size()) return nullptr;
  for (TKeyMap* entry = Keys[key].get(); entry; entry = entry->Next.get())
    if (entry->Kind == kind && (shift & entry->Mask) == entry->Required) return entry;
  return nullptr;
}

TQivActionInfo TInputMappingClass::MouseAction(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) {
  TQivActionInfo exit;
  exit.Code = pcExit;
  // In screen-saver mode a record with any shift bit set exits.
  if (ScreenSaver && shift != 0) return exit;
  if (MoveDetector && MoveDetector->MouseMove(x, y)) return exit;
  // Only kinds 2 and 3 with buttons 1 and 4 reach the configured options; any other record gives
  // the default action.
  if (kind == 2 && button == 1) return LeftMouse;
  if (kind == 2 && button == 4) return RightMouse;
  if (kind == 3 && button == 1) return DoubleClick;
  return {};
}
