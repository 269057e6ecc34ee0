/*
 * Turns a show object's action text into a TQivActionInfo. ParseObjectAction matches the text
 * first against whole words, then against bracketed prefixes, and yields an action number 1..19
 * with its parameter. ActionToCommand maps that number through ActionCommands to a player command
 * and decides which fields keep the parameter.
 */
#include "show/model/kvObjectActions.h"

#include "core/kvStringUtils.h"
#include "core/sxStringUtils.h"

const TQivActionInfo EmptyActionInfo{};

namespace {

struct TWordAction {
  const char16_t* Word;
  int32_t Action;
};
// Each word is matched whole against the lower-cased text. Action numbers are not command codes:
// nextslide is action 2 but pcNextSlide (3).
const TWordAction WordActions[] = {
    {u"exit", 1},   {u"nextslide", 2}, {u"prevslide", 3},    {u"help", 4},       {u"gotofirstslide", 5}, {u"pause", 7},
    {u"print", 11}, {u"stop", 14},     {u"closedialog", 17}, {u"saveslide", 18}, {u"changeprinter", 19},
};

// Quoted: the parameter stands in quotes inside the brackets.
struct TPrefixAction {
  const char16_t* Prefix;
  int32_t Action;
  bool Quoted;
};
// Every prefix ends in "(", so "runapp(" never matches "runappandexit(...)", and the order of the
// entries does not decide between them.
const TPrefixAction PrefixActions[] = {
    {u"gotoslide(", 6, false},
    {u"openwebsite(", 8, true},
    {u"writeemail(", 9, true},
    {u"runapp(", 10, true},
    {u"runappandexit(", 12, true},
    {u"runpresentation(", 13, true},
    {u"runpresentationandreturn(", 15, true},
    {u"opendialog(", 16, true},
};

// Command code of each action 1..19 (index = action).
constexpr int32_t ActionCommands[] = {
    pcNone,          pcExit,
    pcNextSlide,     pcPrevSlide,
    pcHelp,          pcGotoSlide,
    pcGotoSlide,     pcPause,
    pcOpenWebSite,   pcWriteEmail,
    pcRunApp,        pcPrint,
    pcRunAppAndExit, pcRunPresentation,
    pcStop,          pcRunPresentationAndReturn,
    pcOpenDialog,    pcCloseDialog,
    pcSaveSlide,     pcChangePrinter,
};

// text[from, from + count), 0-based; empty when count is not positive.
UnicodeString Cut(const UnicodeString& text, size_t from, int64_t count) {
  if (count <= 0 || from >= text.size()) return {};
  return text.substr(from, size_t(count));
}

}  // namespace

TObjectAction ParseObjectAction(const UnicodeString& actionText) {
  UnicodeString low = LowerCase(actionText);
  for (const TWordAction& word : WordActions)
    if (low == word.Word) return {word.Action, {}};
  const int64_t length = int64_t(actionText.size());
  for (const TPrefixAction& prefix : PrefixActions) {
    UnicodeStringView p(prefix.Prefix);
    if (low.compare(0, p.size(), p) != 0) continue;
    const int64_t k = int64_t(p.size());
    // Whatever stands where the quotes and the closing bracket go is dropped unseen.
    if (prefix.Quoted) return {prefix.Action, Cut(actionText, size_t(k + 1), length - k - 3)};
    // Example: gotoslide(7) gives k = 10 and 12 − 10 − 1 = 1 character, "7". A text no longer than
    // the prefix plus its bracket gives an empty parameter.
    return {prefix.Action, Cut(actionText, size_t(k), length - k - 1)};
  }
  return {};
}

void SetActionInfo(TQivActionInfo& info, int32_t code, int32_t value, const UnicodeString& text) {
  info.Code = code;
  info.Value = value;
  info.Text = text;
}

void ActionToCommand(TQivActionInfo& info, const UnicodeString& actionText) {
  TObjectAction action = ParseObjectAction(actionText);
  // Action 0, the parse result for unrecognised text, lands here and resets the record to
  // EmptyActionInfo.
  if (action.Action < 1 || action.Action > 19) {
    info = EmptyActionInfo;
    return;
  }
  int32_t code = ActionCommands[action.Action];
  switch (action.Action) {
    case 5:  // the first slide
      SetActionInfo(info, code, 0, {});
      break;
    case 6:
      // StrToIntDef gives -1 for a parameter that is not a number, as in gotoslide(x); the raw
      // text is still stored.
      SetActionInfo(info, code, StrToIntDef(action.Parameter, -1), action.Parameter);
      break;
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 15:
    case 16:
      SetActionInfo(info, code, 0, action.Parameter);
      break;
    default:
      SetActionInfo(info, code, 0, {});
  }
}
