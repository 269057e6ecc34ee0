// Object actions: the action text of a show object ("nextslide",
// openwebsite("...")) turned into the player command a click carries out.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// Player commands of object actions.
enum : int32_t {
  pcNone = 0,
  pcExit = 1,
  pcPrevSlide = 2,
  pcNextSlide = 3,
  pcHelp = 4,
  pcPause = 5,
  pcPrint = 6,
  pcGotoSlide = 7,
  pcOpenWebSite = 8,
  pcWriteEmail = 9,
  pcRunApp = 10,
  pcRunAppAndExit = 11,
  pcRunPresentation = 12,
  pcStop = 13,
  pcRunPresentationAndReturn = 14,
  pcOpenDialog = 15,
  pcCloseDialog = 16,
  pcSaveSlide = 17,
  pcChangePrinter = 18,
};

struct TQivActionInfo {
  int32_t Code = pcNone;  // the player command; 0: no action
  int32_t Value = 0;      // the slide of a go-to command, -1 when not a number
  UnicodeString Text;     // address, program, show or dialog name
  friend bool operator==(const TQivActionInfo&, const TQivActionInfo&) = default;
};

// Who set an action going: a person, by a click or a key on the show's
// object; or the show by itself (a slide's start event, the command on
// exit that Escape and the show's end run). Only a person's actions open
// documents and addresses unasked.
enum class TActionOrigin { Person, Show };

// The record of no action, copied wherever an action is cleared.
extern const TQivActionInfo EmptyActionInfo;

struct TObjectAction {
  int32_t Action = 0;  // 0: not recognised
  UnicodeString Parameter;
};

// Whole action words in any letter case, then the parameterised prefixes;
// the parameter is cut from the text as written, so its case is kept.
TObjectAction ParseObjectAction(const UnicodeString& actionText);
// The player command of the action text; an unknown action gives the empty record.
void ActionToCommand(TQivActionInfo& info, const UnicodeString& actionText);
void SetActionInfo(TQivActionInfo& info, int32_t code, int32_t value, const UnicodeString& text);
