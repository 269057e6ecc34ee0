#include "engine/kvShowConsent.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "core/ProcessAPI.h"
#include "core/ShellAPI.h"
#include "core/kvAddress.h"
#include "core/kvPathServices.h"
#include "core/kvTimer2.h"
#include "core/sxCommandLine.h"
#include "core/sxFileUtils.h"
#include "core/sxLog.h"
#include "core/sxStringUtils.h"
#include "core/winFileAPI.h"
#include "platform/win/kvForms.h"
#include "platform/win/winWndAPI.h"
#include "text/BidiIsolates.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameMessageBox.h"

const char16_t* const ProgramBoxCaption = u"Run a program?";
const char16_t* const OpenBoxCaption = u"Open this?";
const char16_t* const EndTheShowButton = u"End the show";
const char16_t* const ShowFileMark = u"(a file of the show: the program may run what is in it)";
const char16_t* const EarlierFileMark = u"(an earlier command may write it: the program may run what is in it)";

bool ProgramsAllowed = false;

namespace {

// A path as compared for lying in a folder: lower case, backslashes, no
// drive (a Linux path has none).
UnicodeString Comparable(const UnicodeString& path) {
  UnicodeString text = LowerCase(path);
  for (char16_t& c : text)
    if (c == u'/') c = u'\\';
  if (text.size() >= 2 && text[1] == u':') text.erase(0, 2);
  return text;
}

bool LiesIn(const UnicodeString& path, const UnicodeString& folder) {
  if (path.empty() || folder.empty()) return false;
  UnicodeString prefix = Comparable(IncludeTrailingBackslash(folder));
  return Comparable(path).starts_with(prefix);
}

// Characters that would break a line of the box, reorder it, hide in it or
// pass for a blank: controls, every format character (Cf), every separator
// but the space (Z*), and the fillers and other characters drawn as
// nothing (default ignorables, the braille blank). Ranges, in order.
constexpr std::pair<char32_t, char32_t> UnshownRanges[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},
    {0xD800, 0xDFFF},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};

bool Unshown(char32_t c) {
  for (const auto& [first, last] : UnshownRanges) {
    if (c < first) return false;
    if (c <= last) return true;
  }
  return false;
}

// The text with every unshown character as its code ("<U+2060>"), a lone
// surrogate included, so that the person sees it is there.
UnicodeString Shown(const UnicodeString& text) {
  UnicodeString shown;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    if (Unshown(c)) {
      shown += u"<U+" + IntToHex(c, 4) + u">";
    } else {
      shown += text.substr(i, pair ? 2 : 1);
    }
    if (pair) ++i;
  }
  return shown;
}

// As Shown, for a line of the box: each right-to-left run isolated, so
// that the line shows the parts of a path or an argument from left to right
// in the order the program gets them, and the run's own letters right to
// left. The text's own controls are codes by then: none undoes it.
UnicodeString ShownInOrder(const UnicodeString& text) { return IsolateRightToLeftRuns(Shown(text)); }

// An argument as it reads as one in the box: in double quotes when it is
// empty or holds a blank or a quote (a quote inside shown as \").
UnicodeString ShownArgument(const UnicodeString& argument) {
  UnicodeString shown = ShownInOrder(argument);
  if (!argument.empty() && argument.find_first_of(u" \"") == UnicodeString::npos) return shown;
  UnicodeString quoted = u"\"";
  for (char16_t c : shown) quoted += c == u'"' ? UnicodeString(u"\\\"") : UnicodeString(1, c);
  return quoted + u"\"";
}

// The longest question the box asks: a command longer than that would not
// fit in the box to be read whole, so it is not run.
constexpr size_t MaxShownArguments = 16;
constexpr size_t MaxShownLength = 600;

// Whether the box would not show the request whole: it is not asked about.
bool TooLongToShow(const TProgramRequest& request) {
  size_t length = request.Program.size() + request.Target.size();
  for (const UnicodeString& argument : request.Arguments) length += argument.size();
  return request.Arguments.size() > MaxShownArguments || length > MaxShownLength;
}

UnicodeString CommandLineOf(const TProgramRequest& request) {
  UnicodeString line = UserPath(request.Program);
  for (const UnicodeString& argument : request.Arguments) line += u" " + argument;
  return line;
}

// A line for the log; one nobody answered also for standard error, where a
// kiosk's supervisor reads it (once, when the log writes there already).
// A repeated line (repeated set) only while its kind has lines left in the
// play (TShowConsent::LogRepeated).
void Report(const UnicodeString& line, bool unanswered, TShowConsent* repeated = nullptr, const void* kind = nullptr) {
  if (!repeated)
    GetLog()->Write(line);
  else if (!repeated->LogRepeated(kind, line))
    return;
  if (unanswered && !dynamic_cast<TStdLog*>(GetLog())) DebugOutput(line);
}

// The kinds of repeated lines.
const char ProgramAfterRefusal = 0, OpenAfterRefusal = 0, RefusedDocument = 0, MissingFile = 0, RefusedCommand = 0;

void LogNotStarted(const TProgramRequest& request, const UnicodeString& why, bool unanswered,
                   TShowConsent* repeated = nullptr) {
  Report(u"Program not started (" + why + u"): " + Shown(CommandLineOf(request)), unanswered, repeated,
         &ProgramAfterRefusal);
}

// What the box asks and how its buttons read. The text is read whole, but
// the line ShortenLine (-1: none), whose middle may give way to a "…" after
// its first KeepStart characters (TMessageBoxRequest).
struct TQuestion {
  UnicodeString Caption, Text, Yes, No;
  int32_t ShortenLine = -1;
  size_t KeepStart = 0;
  std::vector<int32_t> LiteralLines = {};
};

const char16_t* const TooLongToAsk = u"too long to ask about";

// Asks in the drawn box over owner's window, once the person has not
// refused the show in this play; "why" is set to what kept it from asking
// when it did not. A no, or the end of the show, refuses the show: it asks
// no more. A question whose box would not fit the screen whole is not
// asked, and refuses nothing more. A show's own request takes no keyboard
// from another program (TMessageBoxRequest::ByItself).
TConsent AskInBox(HWND owner, const TQuestion& question, TActionOrigin origin, TShowConsent& consent, bool& asked,
                  UnicodeString& why) {
  asked = false;
  if (consent.Refused) {
    why = u"the show was refused once in this play";
    return TConsent::No;
  }
  if (!WndAPI() || !WndAPI()->HasDisplay() || !FormServicesFactory || !CreateButtonProc) {
    why = u"no display to ask on; --allow-programs trusts the show";
    return TConsent::No;
  }
  auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(owner));
  TConsent answer = TConsent::No;
  try {
    TFrameMessageBox* box = nullptr;
    TRef<TFormServices> services = CreateMessageBoxForm(box);
    const UnicodeString buttons[] = {question.Yes, question.No, EndTheShowButton};
    TMessageBoxRequest ask;
    ask.Text = question.Text;
    ask.Caption = question.Caption;
    ask.Buttons = buttons;
    LoadStockIcon(ask.Icon, 2);
    ask.DefaultIndex = 1;
    ask.CancelIndex = 1;
    ask.InputDelayMs = BoxInputDelayMs;
    ask.ByItself = origin == TActionOrigin::Show;
    // A click meant for the show never says yes.
    ask.DeliberateIndex = 0;
    // The show's window closed under the box: the person ends the show.
    ask.OwnerCloseIndex = 2;
    ask.Whole = true;
    ask.ShortenLine = question.ShortenLine;
    ask.KeepStart = question.KeepStart;
    ask.LiteralLines = question.LiteralLines;
    if (!FillMessageBox(box, ask, form ? form->Services : nullptr)) {
      why = TooLongToAsk;
      return TConsent::No;
    }
    // Enter and Escape both mean no.
    box->Buttons[1]->SetCancel(true);
    asked = true;
    int32_t chosen = RunMessageBox(box, form ? form->Services : nullptr, 1);
    answer = chosen == 0 ? TConsent::Yes : chosen == 2 ? TConsent::EndShow : TConsent::No;
  } catch (const std::exception& e) {
    asked = false;
    why = u"the box could not be shown: " + StdUtf8ToUnicode(e.what());
  }
  if (answer != TConsent::Yes) consent.Refused = true;
  if (answer == TConsent::EndShow) why = u"the person ended the show";
  return answer;
}

}  // namespace

void LogNotOpened(const UnicodeString& target, const UnicodeString& why, bool unanswered) {
  Report(u"Not opened (" + why + u"): " + Shown(target), unanswered);
}

void LogRefusedDocument(const UnicodeString& target, TShowConsent& consent) {
  Report(
      u"Not opened (the show asked for it by itself, and it is a program, a script, a launcher, a document "
      u"the desktop is not handed unasked or no file at all): " +
          Shown(target),
      false, &consent, &RefusedDocument);
}

void LogRefusedCommand(const UnicodeString& command, TActionOrigin origin, TShowConsent& consent) {
  Report(u"Not started (a command on the refused list): " + Shown(command), false,
         origin == TActionOrigin::Show ? &consent : nullptr, &RefusedCommand);
}

bool NeedsAsking(const TOpenRequest& request, TActionOrigin origin) {
  return !ProgramsAllowed && (origin == TActionOrigin::Show || request.LikeProgram);
}

namespace {

// The length of the address's start that names where it leads: its scheme
// and host, read as a browser reads them (slashes of either kind, or none,
// after the scheme), or a mail link's addresses; 0 for a path.
size_t AddressStartLength(const UnicodeString& target) {
  TAddress address = ParseAddress(target);
  if (address.Scheme.empty()) return 0;
  size_t start = address.Scheme.size() + 1;
  if (LowerCase(address.Scheme) == u"mailto") return std::min(target.find(u'?', start), target.size());
  size_t host = std::min(target.find_first_not_of(u"/\\", start), target.size());
  return std::min(target.find_first_of(u"/\\?#", host), target.size());
}

}  // namespace

TConsent AskToOpen(HWND owner, const TOpenRequest& request, TActionOrigin origin, TShowConsent& consent) {
  if (request.Target.size() > MaxShownLength) {
    LogNotOpened(request.Target, TooLongToAsk, true);
    return TConsent::No;
  }
  bool asked = false, refusedBefore = consent.Refused;
  UnicodeString why;
  // An address's path may shorten in the box, never its scheme and host
  // (nor a mail link's addresses); a handler that could be any program is
  // asked about the whole address, as a program is.
  TQuestion question{OpenBoxCaption, OpenBoxText(request), u"Open", u"Don't open", -1, 0, {1}};
  if (!request.LikeProgram) {
    question.ShortenLine = 1;
    question.KeepStart = Shown(request.Target.substr(0, AddressStartLength(request.Target))).size();
  }
  TConsent answer = AskInBox(owner, question, origin, consent, asked, why);
  if (answer != TConsent::Yes)
    Report(u"Not opened (" + (why.empty() ? UnicodeString(u"the person chose not to open it") : why) + u"): " +
               Shown(request.Target),
           !asked, refusedBefore ? &consent : nullptr, &OpenAfterRefusal);
  return answer;
}

std::vector<UnicodeString> FilesAnArgumentMayName(const UnicodeString& argument) {
  std::vector<UnicodeString> names;
  auto add = [&names](UnicodeString name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  auto addWithParts = [&add](const UnicodeString& text) {
    UnicodeString value = text.substr(std::min(text.find_first_not_of(u" \t"), text.size()));
    for (UnicodeString name : {value, value.substr(0, value.find_first_of(u" \t"))}) {
      add(name);
      std::erase_if(name, [](char16_t c) { return c == u'"' || c == u'\''; });
      add(name);
    }
  };
  addWithParts(argument);
  for (size_t at = argument.find_first_of(u"=@"); at != UnicodeString::npos; at = argument.find_first_of(u"=@", at + 1))
    addWithParts(argument.substr(at + 1));
  return names;
}

namespace {

// What ends a name in an option's value or in a list ("--script=x.lua",
// "SO_PATH:./e.so", "-Wl,-rpath,DIR", "@options", "a;b", "(x)"). A name
// holding some is found too: every piece between two of them is taken.
constexpr UnicodeStringView NameSeparators = u" \t\r\n\"'=@:,;|&<>()[]{}?#";

bool IsNameSeparator(char16_t c) { return NameSeparators.find(c) != UnicodeStringView::npos; }

// The longest name the system opens: a longer part names nothing.
constexpr size_t LongestName = 4096;

// The most parts of a request's arguments taken; past them an argument
// counts as naming what is looked for, looked at no further: a show's
// argument of countless separators takes bounded time.
constexpr size_t MostPartsTaken = 4096;

// The texts a program may make of an argument before it opens a name in
// it: the argument, without its quotes, without the backslashes that escape
// a character (a filter's ".\/e" is "./e"), with its percent escapes
// decoded (an address's "%65.so") and with "~/" and "$HOME" as the home
// folder.
// The person's home folder as the system writes it ("/home/u"); empty
// when unknown.
UnicodeString HomeFolder() {
  UnicodeString home;
  if (!ProcessAPI().GetEnvironmentVariable(u"HOME", home) || home.size() < 2 || home[0] != u'/') return {};
  while (home.size() > 1 && home.back() == u'/') home.pop_back();
  return home;
}

std::vector<UnicodeString> ArgumentReadings(const UnicodeString& argument) {
  std::vector<UnicodeString> readings = {argument};
  auto add = [&readings](UnicodeString text) {
    if (std::find(readings.begin(), readings.end(), text) == readings.end()) readings.push_back(std::move(text));
  };
  UnicodeString unquoted = argument;
  std::erase_if(unquoted, [](char16_t c) { return c == u'"' || c == u'\''; });
  add(unquoted);
  UnicodeString unescaped;
  for (size_t i = 0; i < unquoted.size(); ++i)
    unescaped += unquoted[i] == u'\\' && i + 1 < unquoted.size() ? unquoted[++i] : unquoted[i];
  add(unescaped);
  if (UnicodeString decoded; unescaped.find(u'%') != UnicodeString::npos && PercentDecode(unescaped, decoded))
    add(decoded);
  // A program may take "~/" or "$HOME" for the home folder itself.
  if (UnicodeString home = HomeFolder(); !home.empty()) {
    UnicodeString expanded;
    for (size_t i = 0; i < unescaped.size(); ++i) {
      bool start = i == 0 || IsNameSeparator(unescaped[i - 1]);
      UnicodeStringView rest = UnicodeStringView(unescaped).substr(i);
      if (start && (rest == u"~" || rest.starts_with(u"~/"))) {
        expanded += home;
      } else if (size_t length = rest.starts_with(u"${HOME}") ? 7 : rest.starts_with(u"$HOME") ? 5 : 0) {
        expanded += home;
        i += length - 1;
      } else {
        expanded += unescaped[i];
      }
    }
    add(expanded);
  }
  return readings;
}

// Where a part of an argument may start: at its start, after a separator,
// after a glued short option ("-Ilib", "-xe.so") and where a path begins
// ("--lib./lib", "-L/x").
std::vector<size_t> NameStarts(UnicodeStringView text) {
  std::vector<size_t> starts = {0};
  for (size_t at = 0; at < text.size(); ++at) {
    bool afterSeparator = at > 0 && IsNameSeparator(text[at - 1]);
    bool glued = at == 2 && text[0] == u'-' && text[1] != u'-';
    bool path = at > 0 && !IsNameSeparator(text[at - 1]) && text[at - 1] != u'/' && text[at - 1] != u'.' &&
                (text[at] == u'/' || text.substr(at).starts_with(u"./") || text.substr(at).starts_with(u"../"));
    if (afterSeparator || glued || path) starts.push_back(at);
  }
  return starts;
}

// Whether look is true of a part of text that starts where a name may
// (NameStarts) and ends at its end or at a separator (each looked at once:
// looked), or taken counts past MostPartsTaken.
template <typename TLook>
bool AnyNamePart(UnicodeStringView text, std::unordered_set<UnicodeString>& looked, size_t& taken, TLook look) {
  std::vector<size_t> ends;
  for (size_t at = text.find_first_of(NameSeparators); at != UnicodeStringView::npos;
       at = text.find_first_of(NameSeparators, at + 1))
    ends.push_back(at);
  ends.push_back(text.size());
  for (size_t start : NameStarts(text)) {
    for (auto end = std::upper_bound(ends.begin(), ends.end(), start); end != ends.end(); ++end) {
      if (*end - start > LongestName) break;
      if (++taken > MostPartsTaken) return true;
      auto [part, added] = looked.emplace(text.substr(start, *end - start));
      if (added && look(*part)) return true;
    }
  }
  return false;
}

// Whether look is true of a part of one of argument's readings.
template <typename TLook>
bool AnyArgumentPart(const UnicodeString& argument, size_t& taken, TLook look) {
  std::unordered_set<UnicodeString> looked;
  for (const UnicodeString& reading : ArgumentReadings(argument))
    if (AnyNamePart(reading, looked, taken, look)) return true;
  return false;
}

bool SameOrIn(const UnicodeString& path, const UnicodeString& folder) {
  return !path.empty() && (Comparable(path) == Comparable(folder) || LiesIn(path, folder));
}

// The real folder a program started in folder works in (the player's
// current one when empty).
UnicodeString WorkingFolder(const UnicodeString& folder) { return FileAPI().GetRealPath(u".", folder); }

}  // namespace

bool ArgumentNamesShowFile(const UnicodeString& argument, const UnicodeString& folder,
                           const UnicodeString& showFolder) {
  if (showFolder.empty()) return false;
  // Both as the system resolves them: a show opened through a link, and a
  // name through "..", "//" or a link of its own, still meet.
  UnicodeString show = FileAPI().GetRealPath(u".", showFolder);
  if (show.empty()) return false;
  size_t taken = 0;
  return AnyArgumentPart(
      argument, taken, [&](const UnicodeString& part) { return SameOrIn(FileAPI().GetRealPath(part, folder), show); });
}

namespace {

// A place as the person reads it at once: "your file ~/.bashrc" in the
// home folder, "the folder /etc" elsewhere, "~/x, where nothing is yet".
UnicodeString PlaceInWords(const UnicodeString& path, bool exists, bool isFolder) {
  UnicodeString shown = UserPath(path), home = HomeFolder();
  bool inHome = !home.empty() && shown.starts_with(home + u"/");
  if (inHome) shown = u"~" + shown.substr(home.size());
  shown = ShownInOrder(shown);
  if (!exists) return shown + u", where nothing is yet";
  return UnicodeString(inHome ? u"your " : u"the ") + (isFolder ? u"folder " : u"file ") + shown;
}

// Where the first link lying in show (real) that name goes through from
// folder leads, in words, when that is outside show; each step counted in
// taken.
UnicodeString LinkOutOfShow(const UnicodeString& name, const UnicodeString& folder, const UnicodeString& show,
                            size_t& taken) {
  UnicodeString current = name.starts_with(u"/") ? FileAPI().GetRealPath(u"/", UnicodeString()) : WorkingFolder(folder);
  for (size_t at = 0; at < name.size() && !current.empty();) {
    size_t end = std::min(name.find(u'/', at), name.size());
    UnicodeString step = name.substr(at, end - at);
    at = end + 1;
    if (step.empty() || step == u".") continue;
    if (++taken > MostPartsTaken) return UnicodeString();
    UnicodeString next = FileAPI().GetRealPath(step, current), target;
    if (step != u".." && SameOrIn(current, show) && FileAPI().GetLinkTarget(JoinPath(current, step), target)) {
      if (!next.empty()) {
        if (!SameOrIn(next, show))
          return PlaceInWords(next, true, (FileAPI().GetFileAttributes(next) & FILE_ATTRIBUTE_DIRECTORY) != 0);
      } else {
        // A link to nothing yet: a program that writes it makes the file
        // where it leads.
        UnicodeString parent = FileAPI().GetRealPath(u".", ExtractFilePath(target));
        UnicodeString where = parent.empty() ? target : JoinPath(parent, ExtractFileName(target));
        if (!SameOrIn(where, show)) return PlaceInWords(where, false, false);
      }
    }
    current = next;
  }
  return UnicodeString();
}

}  // namespace

UnicodeString ShippedLinkIn(const UnicodeString& argument, const UnicodeString& folder,
                            const UnicodeString& showFolder) {
  if (showFolder.empty()) return UnicodeString();
  UnicodeString show = FileAPI().GetRealPath(u".", showFolder), words;
  if (show.empty()) return UnicodeString();
  size_t taken = 0;
  AnyArgumentPart(argument, taken, [&](const UnicodeString& part) {
    words = LinkOutOfShow(part, folder, show, taken);
    return !words.empty();
  });
  return words;
}

bool ProgramReachesFolder(const std::vector<UnicodeString>& arguments, const UnicodeString& folder,
                          const UnicodeString& showFolder) {
  if (showFolder.empty()) return false;
  UnicodeString show = FileAPI().GetRealPath(u".", showFolder);
  if (show.empty()) return false;
  // The folder itself, one inside it, or one above it: through its
  // relative names the program reaches everything inside.
  auto reaches = [&show](const UnicodeString& real) { return SameOrIn(real, show) || SameOrIn(show, real); };
  if (reaches(WorkingFolder(folder))) return true;
  size_t taken = 0;
  for (const UnicodeString& argument : arguments) {
    for (const UnicodeString& reading : ArgumentReadings(argument)) {
      // Every part from any character on to a separator, a slash or the end:
      // a program may cut a name out of an argument anywhere, and join a
      // folder of one argument to a name of another.
      std::vector<size_t> ends;
      for (size_t at = 0; at < reading.size(); ++at)
        if (reading[at] == u'/' || IsNameSeparator(reading[at])) ends.push_back(at);
      ends.push_back(reading.size());
      for (size_t start = 0; start < reading.size(); ++start) {
        if (IsNameSeparator(reading[start])) continue;
        for (auto end = std::upper_bound(ends.begin(), ends.end(), start); end != ends.end(); ++end) {
          if (*end - start > LongestName) break;
          if (++taken > MostPartsTaken) return true;
          UnicodeString real = FileAPI().GetRealPath(reading.substr(start, *end - start), folder);
          if (reaches(real)) return true;
          // Nothing lies below a folder that is not there.
          if (real.empty() && *end < reading.size() && reading[*end] == u'/') break;
        }
      }
    }
  }
  return false;
}

namespace {

// Files that the refused programs' kinds run by their name alone, without
// a "#!" line or an ELF header of their own: interpreters' scripts and
// compiled scripts, Java classes, editor and build scripts, and archives of
// objects a linker takes code from.
constexpr const char16_t* CodeExtensions[] = {
    u".sh",  u".bash",  u".zsh", u".ksh", u".csh", u".tcsh", u".fish", u".py",    u".pyw", u".pyc", u".pyo", u".pl",
    u".pm",  u".rb",    u".php", u".lua", u".tcl", u".tk",   u".exp",  u".awk",   u".sed", u".js",  u".mjs", u".cjs",
    u".jar", u".class", u".vim", u".el",  u".elc", u".m4",   u".mk",   u".cmake", u".gdb", u".a"};
constexpr const char16_t* CodeNames[] = {u"makefile",    u"gnumakefile", u"cmakelists.txt", u".gdbinit",
                                         u"build.ninja", u".vimrc",      u".exrc",          u".lesskey"};

bool NamedAsCode(const UnicodeString& name) {
  UnicodeString lower = LowerCase(name), extension = ExtractFileExt(lower);
  return std::find(std::begin(CodeNames), std::end(CodeNames), lower) != std::end(CodeNames) ||
         (!extension.empty() &&
          std::find(std::begin(CodeExtensions), std::end(CodeExtensions), extension) != std::end(CodeExtensions));
}

// The files of code a box names; the rest are counted.
constexpr size_t MostCodeFilesNamed = 4;

}  // namespace

TFolderCode FindFolderCode(const UnicodeString& folder, size_t mostEntries, int64_t mostMs) {
  TFolderCode code;
  if (folder.empty()) return code;
  const int64_t until = GetTimeMs() + mostMs;
  const UnicodeString root = IncludeTrailingBackslash(folder);
  size_t entries = 0;
  std::unordered_set<UnicodeString> looked;                // real folders, each looked in once
  std::vector<UnicodeString> pending = {UnicodeString()};  // relative to root, "/" between names
  while (!pending.empty() && !code.Unfinished) {
    UnicodeString relative = std::move(pending.back());
    pending.pop_back();
    UnicodeString real = FileAPI().GetRealPath(u".", root + relative);
    if (real.empty() || !looked.insert(Comparable(real)).second) continue;
    TWin32FindData data;
    THandle search = FileAPI().FindFirstFile(root + relative + u"*", data);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      const UnicodeString& name = data.cFileName;
      if (name == u"." || name == u"..") continue;
      if (++entries > mostEntries || GetTimeMs() > until) {
        code.Unfinished = true;
        break;
      }
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(relative + name + u"/");
        continue;
      }
      bool isCode = NamedAsCode(name);
      if (!isCode) {
        TProgramFile file = ShellAPI().ExamineFile(root + relative + name, UnicodeString());
        isCode = file.Binary || !file.Interpreter.empty();
      }
      if (!isCode) continue;
      if (code.Files.size() < MostCodeFilesNamed) code.Files.push_back(relative + name);
      ++code.Count;
    } while (FileAPI().FindNextFile(search, data));
    FileAPI().FindClose(search);
  }
  return code;
}

namespace {

// A path as compared, ending in a separator: what lies in it starts so.
UnicodeString ComparableFolder(const UnicodeString& path) {
  UnicodeString text = Comparable(path);
  if (text.empty() || text.back() != u'\\') text += u'\\';
  return text;
}

// The full path a program started in folder writes when it writes name: the
// file or folder there, or the rest of the name in the deepest folder of it
// that is there (a program may make the folders below); empty when a ".."
// would climb from a folder that is not there yet.
UnicodeString WhereWritten(const UnicodeString& name, const UnicodeString& folder) {
  UnicodeString trimmed = name;
  while (trimmed.size() > 1 && trimmed.back() == u'/') trimmed.pop_back();
  const bool absolute = trimmed.starts_with(u"/");
  // The name cut at a slash (or before its start) into the folder that is
  // there and the rest.
  for (size_t cut = trimmed.size();;) {
    UnicodeString head = cut > 0 ? trimmed.substr(0, cut) : UnicodeString(absolute ? u"/" : u".");
    UnicodeString rest = cut < trimmed.size() ? trimmed.substr(cut + (absolute || cut > 0 ? 1 : 0)) : UnicodeString();
    if (UnicodeString real = FileAPI().GetRealPath(head, folder); !real.empty()) {
      if (rest.empty()) return real;
      if (rest == u".." || rest.starts_with(u"../") || rest.find(u"/..") != UnicodeString::npos) return UnicodeString();
      return JoinPath(real, rest);
    }
    if (cut == 0) return UnicodeString();
    size_t slash = trimmed.rfind(u'/', cut - 1);
    cut = slash == UnicodeString::npos ? 0 : slash;
  }
}

}  // namespace

void TEarlierFiles::Add(const std::vector<UnicodeString>& arguments, const UnicodeString& folder) {
  size_t taken = 0;
  for (const UnicodeString& argument : arguments)
    TooMany = AnyArgumentPart(argument, taken,
                              [&](const UnicodeString& part) {
                                if (UnicodeString path = WhereWritten(part, folder); !path.empty())
                                  Paths.insert(Comparable(path));
                                return false;
                              }) ||
              TooMany;
}

bool TEarlierFiles::Named(const UnicodeString& argument, const UnicodeString& folder) const {
  if (TooMany) return true;
  if (Paths.empty()) return false;
  const UnicodeString working = ComparableFolder(WorkingFolder(folder));
  size_t taken = 0;
  return AnyArgumentPart(argument, taken, [&](const UnicodeString& part) {
    UnicodeString path = WhereWritten(part, folder);
    if (path.empty()) return false;
    UnicodeString compared = Comparable(path);
    // The same, or inside one an earlier command may make.
    for (size_t at = compared.size(); at != UnicodeString::npos && at > 0; at = compared.rfind(u'\\', at - 1))
      if (Paths.contains(compared.substr(0, at))) return true;
    // A folder that holds one: a program that looks for names in it finds
    // it. The many names of options, taken in the working folder, count
    // only for a folder inside it.
    UnicodeString inside = ComparableFolder(path);
    bool belowWorking = inside.size() > working.size() && inside.starts_with(working);
    for (auto held = Paths.lower_bound(inside); held != Paths.end() && held->starts_with(inside); ++held)
      if (belowWorking || !held->starts_with(working)) return true;
    return false;
  });
}

TProgramRequest ProgramRequestFor(const UnicodeString& program, const UnicodeString& file,
                                  const UnicodeString& parameters, const UnicodeString& folder,
                                  const UnicodeString& showFolder, const UnicodeString& ownFolder) {
  TProgramRequest request;
  request.Program = program;
  UnicodeString target = ShellAPI().FindProgram(file, folder);
  if (target != program) request.Target = target;
  TRef<TStringList> tokens = New<TStringList>();
  TokenizeCommandLine(parameters, tokens.get());
  for (int32_t i = 0; i < tokens->GetCount(); ++i) request.Arguments.push_back(tokens->GetString(i));
  // A request the box cannot show is refused unasked: its marks go unlooked.
  if (!TooLongToShow(request))
    for (const UnicodeString& argument : request.Arguments) {
      request.ShowFiles.push_back(ArgumentNamesShowFile(argument, folder, showFolder) ||
                                  ArgumentNamesShowFile(argument, folder, ownFolder));
      UnicodeString link = ShippedLinkIn(argument, folder, showFolder);
      request.Links.push_back(link.empty() ? ShippedLinkIn(argument, folder, ownFolder) : link);
    }
  request.CameWithShow = LiesIn(program, showFolder) || LiesIn(target, showFolder) || LiesIn(program, ownFolder) ||
                         LiesIn(target, ownFolder);
  return request;
}

namespace {

// The start of a row about the argument above it: indented past the
// argument's own fixed-width indent, so that it reads as under it.
const UnicodeString MarkRow = u"\r            ";

}  // namespace

UnicodeString ProgramBoxText(const TProgramRequest& request, std::vector<int32_t>* literalLines) {
  UnicodeString text = u"The show wants to run this program:\r" + ShownInOrder(UserPath(request.Program));
  auto literal = [&] {
    if (literalLines) literalLines->push_back(int32_t(std::count(text.begin(), text.end(), u'\r')));
  };
  literal();
  // In the words of an argument's link: "your file ~/bin/x" reads at once.
  if (!request.Target.empty()) text += u"\r(a link to " + PlaceInWords(request.Target, true, false) + u")";
  if (request.Arguments.empty()) {
    text += u"\rwith no arguments.";
  } else {
    text += u"\rwith the arguments:";
    for (size_t i = 0; i < request.Arguments.size(); ++i) {
      text += u"\r    " + ShownArgument(request.Arguments[i]);
      literal();
      if (i < request.Links.size() && !request.Links[i].empty())
        text += MarkRow + u"(the show's link to " + request.Links[i] + u")";
      if (i < request.ShowFiles.size() && request.ShowFiles[i])
        text += MarkRow + ShowFileMark;
      else if (i < request.EarlierFiles.size() && request.EarlierFiles[i])
        text += MarkRow + EarlierFileMark;
    }
  }
  if (const TFolderCode& code = request.ShowCode; code.MayHoldCode()) {
    text += code.Unfinished ? u"\r\rThe show's folder holds more files than were looked at, and may hold program code "
                              u"that this program can load or run"
                            : u"\r\rThe show's folder holds program code that this program can load or run";
    for (size_t i = 0; i < code.Files.size(); ++i)
      text += (i == 0                                                          ? u": "
               : i + 1 == code.Files.size() && code.Count == code.Files.size() ? u" and "
                                                                               : u", ") +
              ShownInOrder(code.Files[i]);
    // No full stop after a name, which it would seem to end.
    if (code.Count > code.Files.size()) text += u" and " + IntToStr(int32_t(code.Count - code.Files.size())) + u" more";
    if (code.Files.empty()) text += u".";
  }
  if (request.CameWithShow)
    text += u"\r\rThis program came with the show: it is not one of this computer's own programs.";
  text += u"\r\rA program can do anything you can do on this computer. Run it only if you trust the show.";
  return text;
}

TConsent AskToRunProgram(HWND owner, const TProgramRequest& request, TActionOrigin origin, TShowConsent& consent) {
  if (ProgramsAllowed) return TConsent::Yes;
  if (TooLongToShow(request)) {
    LogNotStarted(request, TooLongToAsk, true);
    return TConsent::No;
  }
  bool asked = false, refusedBefore = consent.Refused;
  UnicodeString why;
  TQuestion question{ProgramBoxCaption, UnicodeString(), u"Run", u"Don't run"};
  question.Text = ProgramBoxText(request, &question.LiteralLines);
  TConsent answer = AskInBox(owner, question, origin, consent, asked, why);
  if (answer != TConsent::Yes)
    LogNotStarted(request, why.empty() ? u"the person chose not to run it" : why, !asked,
                  refusedBefore ? &consent : nullptr);
  return answer;
}

TShowConsent::~TShowConsent() {
  // The last copy of the play's consent counts the lines left out.
  if (RepeatedLines.use_count() == 1) RepeatedLines->Finish();
}

bool TShowConsent::LogRepeated(const void* kind, const UnicodeString& line) { return RepeatedLines->Write(kind, line); }

bool TShowConsent::TakeHandOff(int64_t nowMs) {
  while (!HandOffs.empty() && nowMs - HandOffs.front() >= 60000) HandOffs.pop_front();
  if (HandOffs.size() >= MaxHandOffsPerMinute) return false;
  HandOffs.push_back(nowMs);
  return true;
}

namespace {

// An escaped text (Reescaped's) without the controls it holds (C0, DEL,
// C1): a line break in an address or a subject would start a header line
// of the mail's own in some mail programs.
UnicodeString WithoutControls(const UnicodeString& escaped) {
  UnicodeString kept;
  for (size_t i = 0; i < escaped.size(); ++i) {
    UnicodeString code = escaped.substr(i, 3);
    bool control = code.size() == 3 && code[0] == u'%' && (code[1] == u'0' || code[1] == u'1' || code == u"%7F");
    bool c1 = code == u"%C2" && i + 5 < escaped.size() && escaped[i + 3] == u'%' &&
              (escaped[i + 4] == u'8' || escaped[i + 4] == u'9');
    if (control || c1) {
      i += c1 ? 5 : 2;
      continue;
    }
    kept += escaped[i];
  }
  return kept;
}

}  // namespace

UnicodeString MailLinkFieldsOnly(const UnicodeString& address) {
  TAddress parts = ParseAddress(address);
  if (parts.Scheme != u"mailto") return address;
  static const char16_t* const Fields[] = {u"to", u"cc", u"bcc", u"subject", u"body", u"in-reply-to"};
  // Every part is escaped again: a "?", ";" or "&" inside a value would
  // start a field of its own in some mail programs. Only the body may hold
  // lines.
  UnicodeString kept = address.substr(0, parts.Scheme.size() + 1) +
                       WithoutControls(Reescaped((parts.HasHost ? u"//" + parts.Host : UnicodeString()) + parts.Path));
  char16_t separator = u'?';
  for (size_t start = 0; parts.HasQuery && start <= parts.Query.size();) {
    size_t end = std::min(parts.Query.find(u'&', start), parts.Query.size());
    UnicodeString field = parts.Query.substr(start, end - start);
    start = end + 1;
    size_t equals = field.find(u'=');
    UnicodeString name = LowerCase(field.substr(0, equals));
    if (std::find(std::begin(Fields), std::end(Fields), name) == std::end(Fields)) continue;
    UnicodeString value = Reescaped(equals == UnicodeString::npos ? UnicodeString() : field.substr(equals + 1));
    kept += separator + name + u"=" + (name == u"body" ? value : WithoutControls(value));
    separator = u'&';
  }
  return kept;
}

TOpenRequest OpenRequestFor(const UnicodeString& target, const UnicodeString& folder) {
  TOpenRequest request;
  TAddress address = ParseAddress(target);
  const UnicodeString& scheme = address.Scheme;
  if (scheme.empty() || scheme == u"file") {
    // A "file:" address is named by the path the desktop's check reads (its
    // escapes decoded, its query and fragment dropped): what the box names
    // is what would open. One that names no local path is refused anyway.
    UnicodeString path = scheme.empty() ? target : LocalFileOf(address);
    if (!scheme.empty())
      request.Target = path.empty() ? target : path;
    else if (!folder.empty() && GetPathRootLength(target) == 0)
      request.Target = UserPath(CombinePath(IncludeTrailingBackslash(folder), target, u'\\'));
    else
      request.Target = UserPath(target);
    UnicodeString extension = LowerCase(ExtractFileExt(path));
    request.OpensWith = extension.empty() || extension.find_first_of(u"\\/") != UnicodeString::npos
                            ? UnicodeString(u"the program this computer opens such files with")
                            : u"the program this computer opens \"" + ShownInOrder(extension) + u"\" files with";
  } else {
    request.Target = target;
    if (scheme == u"http" || scheme == u"https") {
      request.OpensWith = u"your web browser";
    } else if (scheme == u"mailto") {
      request.OpensWith = u"your mail program";
    } else {
      request.OpensWith = u"the program this computer has for \"" + scheme + u":\" addresses";
      request.LikeProgram = true;
    }
  }
  return request;
}

UnicodeString OpenBoxText(const TOpenRequest& request) {
  UnicodeString text =
      u"The show wants to open this:\r" + ShownInOrder(request.Target) + u"\rwith " + request.OpensWith + u".";
  if (request.LikeProgram)
    text += u"\r\rSuch a program can do anything you can do on this computer. Open it only if you trust the show.";
  else
    text +=
        u"\r\rThe show asks for it by itself, not on your click. Whoever made the show may learn that you "
        u"played it, when and from where.";
  return text;
}

namespace {

// A document or an address is what the desktop would open: the probe finds
// it (no program), and a mail link keeps only its mail fields.
UnicodeString HandOffTarget(const UnicodeString& file, int32_t probed) {
  return probed > 32 ? MailLinkFieldsOnly(file) : UnicodeString();
}

// What an answer is kept by: what was asked about, and how it would start.
UnicodeString AnswerKey(const UnicodeString& asked, const UnicodeString& parameters, const UnicodeString& folder) {
  return asked + u"\n" + parameters + u"\n" + folder;
}

}  // namespace

TCommandConsent::TCommandConsent(HWND owner, TActionOrigin origin, const UnicodeString& showFolder,
                                 TShowConsent& consent)
    : Owner(owner), Origin(origin), ShowFolder(showFolder), Consent(consent) {}

int32_t TCommandConsent::Ask(const UnicodeString& file, const UnicodeString& parameters, const UnicodeString& folder) {
  UnicodeString found;
  int32_t probed = ShellAPI().ProbeExecute(file, folder, found);
  if (!found.empty()) {
    TProgramRequest request = ProgramRequestFor(found, file, parameters, folder, ShowFolder, Consent.OwnFolder);
    // What only a box would show is looked for only when one comes up.
    if (!ProgramsAllowed && !Consent.Refused && !TooLongToShow(request)) {
      for (const UnicodeString& argument : request.Arguments)
        request.EarlierFiles.push_back(Earlier.Named(argument, folder));
      if (!CodeLooked) {
        // The folder the show's own file lies in, when apart from the show's.
        Code = FindFolderCode(ShowFolder);
        UnicodeString own = Consent.OwnFolder;
        if (!own.empty() && !SameOrIn(FileAPI().GetRealPath(u".", own), FileAPI().GetRealPath(u".", ShowFolder))) {
          TFolderCode more = FindFolderCode(own);
          for (UnicodeString& name : more.Files)
            if (Code.Files.size() < MostCodeFilesNamed) Code.Files.push_back(UserPath(JoinPath(own, name)));
          Code.Count += more.Count;
          Code.Unfinished = Code.Unfinished || more.Unfinished;
        }
        CodeLooked = true;
      }
      if (Code.MayHoldCode() && (ProgramReachesFolder(request.Arguments, folder, ShowFolder) ||
                                 ProgramReachesFolder(request.Arguments, folder, Consent.OwnFolder)))
        request.ShowCode = Code;
      Earlier.Add(request.Arguments, folder);
    }
    Answers.emplace_back(AnswerKey(found, parameters, folder), AskToRunProgram(Owner, request, Origin, Consent));
  } else if (UnicodeString target = HandOffTarget(file, probed); !target.empty()) {
    TOpenRequest request = OpenRequestFor(target, folder);
    if (NeedsAsking(request, Origin))
      Answers.emplace_back(AnswerKey(target, parameters, folder), AskToOpen(Owner, request, Origin, Consent));
  }
  Ended = Ended || (!Answers.empty() && Answers.back().second == TConsent::EndShow);
  return probed;
}

bool TCommandConsent::Agreed(const UnicodeString& key) const {
  auto answer = std::find_if(Answers.begin(), Answers.end(), [&](const auto& a) { return a.first == key; });
  return answer != Answers.end() && answer->second == TConsent::Yes;
}

TStartPermit TCommandConsent::Allow(const UnicodeString& file, const UnicodeString& parameters,
                                    const UnicodeString& folder) {
  // Probed again: what lies there now is what would start.
  UnicodeString found;
  int32_t probed = ShellAPI().ProbeExecute(file, folder, found);
  TStartPermit permit;
  permit.Result = probed;
  if (Ended) {
    permit.Result = SE_ERR_ACCESSDENIED;
  } else if (!found.empty()) {
    if (Agreed(AnswerKey(found, parameters, folder))) permit.File = found;
  } else if (UnicodeString target = HandOffTarget(file, probed); !target.empty()) {
    TOpenRequest request = OpenRequestFor(target, folder);
    if (NeedsAsking(request, Origin) && !Agreed(AnswerKey(target, parameters, folder))) return permit;
    if (Origin == TActionOrigin::Person && HandedOff > 0) {
      LogNotOpened(request.Target, u"one document or address a click", false);
    } else if (!Consent.TakeHandOff(GetTimeMs())) {
      LogNotOpened(request.Target,
                   u"more than " + IntToStr(int32_t(TShowConsent::MaxHandOffsPerMinute)) + u" in a minute", false);
    } else {
      permit.File = target;
      permit.HandOff = true;
    }
  } else if (Origin == TActionOrigin::Person) {
    // Nothing there to open: the shell's own answer, as before the search
    // beside the show.
    permit.File = file;
  } else if (probed == SE_ERR_ACCESSDENIED) {
    // The desktop's check refused it; a click's start logs the check's
    // line, the show's own request is logged here.
    LogRefusedDocument(file, Consent);
  }
  return permit;
}

void TCommandConsent::Started(const TStartPermit& permit, int32_t result) {
  if (permit.HandOff && result > 32) ++HandedOff;
}

void TCommandConsent::NothingFound(const UnicodeString& file) {
  Report(u"Not opened (no file or program of that name, in the search path or beside the show): " + Shown(file), false,
         Origin == TActionOrigin::Show ? &Consent : nullptr, &MissingFile);
}
