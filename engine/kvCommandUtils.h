// Starting programs, documents, web pages and mail links that a show's
// actions name. A command text may hold several commands separated by
// commas; before anything starts, every command's program word, and the
// name of the file it would really run, is checked against a fixed list of
// prohibited words (command interpreters, file, disk, registry and network
// tools, schedulers, programs that start a command given to them), and one
// refused command stops the whole text with a message. A show is untrusted:
// no program it names starts unless the person at the screen agrees in a
// box that names it and its arguments, or trusted the show on the command
// line. Documents and addresses open unasked only from a person's click or
// key, one a click and few a minute; what the show asks for by itself, and
// addresses of schemes other than the web's and mail's, are asked first.
// Allowed commands go to the shell, with a short search when the program is
// not found.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/kvStrings.h"
#include "platform/win/winWindowSystem.h"
#include "show/model/kvObjectActions.h"

class TFormServices;

// The words the filter refuses, in the order they are compared.
extern const char16_t* const ProhibitedCommands[37];
// The same kinds of programs under the names they have on this system,
// and the programs that start the command given as their arguments or
// input (wrappers, terminal windows, interpreters, editors): without them a
// show could start "sh -c ...", "rm" or "timeout 5 rm". Compared with the
// word as it is and without its trailing version digits and dots.
constexpr int ProhibitedHostCommandCount = 130;
extern const char16_t* const ProhibitedHostCommands[ProhibitedHostCommandCount];
extern const char16_t* const ProhibitedCommandMessage;

// The person trusts the show's programs ("--allow-programs" on the
// player's command line, a kiosk): they start without the box. The
// prohibited words still stop them.
extern bool ProgramsAllowed;

// What the shows may still do during one play of the player.
class TShowConsent {
 public:
  // Documents and addresses handed to the desktop in any minute: a show
  // cannot start browsers by the dozen.
  static constexpr size_t MaxHandOffsPerMinute = 5;
  // Takes one hand-off at nowMs (a steady clock's milliseconds); false,
  // taking none, when the last minute had its share.
  bool TakeHandOff(int64_t nowMs);
  // The person refused the show once ("Don't run", "Don't open", "End the
  // show"): it asks no more, every later request is refused with a log line.
  bool Refused = false;

 private:
  std::deque<int64_t> HandOffs;
};

// What the person answered in the box.
enum class TConsent { Yes, No, EndShow };
// What the show does once its commands are over.
enum class TAfterCommands { PlayOn, EndShow };

// The box takes no click or key for this long after it came up.
constexpr int32_t BoxInputDelayMs = 500;

// A program a show's command would start, as the person is asked about it.
struct TProgramRequest {
  UnicodeString Program;                 // the absolute path it starts from
  UnicodeString Target;                  // the file its links lead to, when another
  std::vector<UnicodeString> Arguments;  // as the program gets them
  bool CameWithShow = false;             // it lies in the show's folder
};

// A document or an address a show's command would hand to the desktop, as
// the person is asked about it.
struct TOpenRequest {
  UnicodeString Target;     // the address, or the document's path
  UnicodeString OpensWith;  // what the desktop opens it with, in words
  bool LikeProgram = false; // its handler could be any program
};

// The scheme of an address in lower case ("http"); empty for a path (a
// drive letter is no scheme).
UnicodeString AddressScheme(const UnicodeString& target);
// A mail address without the attachments it asks for: a mail program would
// attach any file named.
UnicodeString WithoutMailAttachments(const UnicodeString& address);
// The request for target (an address, or a document taken in folder).
TOpenRequest OpenRequestFor(const UnicodeString& target, const UnicodeString& folder);

extern const char16_t* const ProgramBoxCaption;
extern const char16_t* const OpenBoxCaption;
extern const char16_t* const EndTheShowButton;
// The box's text, lines separated by carriage returns; characters that
// could fake, hide or blank out a line show as their codes ("<U+2060>"),
// and an argument with blanks or quotes, or an empty one, in quotes.
UnicodeString ProgramBoxText(const TProgramRequest& request);
// The open box's text, as ProgramBoxText.
UnicodeString OpenBoxText(const TOpenRequest& request);
// Whether the program may start: at once with ProgramsAllowed; else only
// when the person presses "Run" in the drawn box over owner's window,
// centred in it ("Don't run" is the default button, and Escape's; "End the
// show", or the window's close, ends the show). The box ignores clicks and
// keys for BoxInputDelayMs. Any answer but "Run" refuses the show: consent
// asks no more. Without a display to ask on, or a box to ask in, never; the
// log names what was not started.
TConsent AskToRunProgram(HWND owner, const TProgramRequest& request, TShowConsent& consent);
// The refused-command message: the drawn box centred in owner's window;
// without a display, the log and standard error.
void ShowProhibitedCommandBox(HWND owner);

// The word a command is judged by: ">" for any command that redirects;
// otherwise its first word, with blanks inside double quotes kept in it
// (as "_"), without "@", double quotes and "|", lower-cased (A to Z),
// reduced to the file name without folder and extension.
UnicodeString ProgramWord(const UnicodeString& command);
// Refused when the program word is prohibited, or when the program file
// the start would run (looked for as RunCommands looks for it, in folder
// too when one is given, every symbolic link followed) has a prohibited
// name.
bool IsCommandAllowed(const UnicodeString& command, const UnicodeString& folder = UnicodeString());

// The shell's execute with an owner window: a topmost owner steps back
// while the started program comes up, and stays back when it started. It
// asks nobody: RunCommands asks before it starts a program.
int32_t ShellOpen(HWND owner, const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                  const UnicodeString& folder, int32_t showCommand);
// Checks every command of the text, then asks about every program the
// commands would start (AskToRunProgram; folder is the show's), and about
// every document and address when the show asked by itself (origin) or the
// address's handler could be any program, then starts each in order; a
// refused command shows the message over owner and starts nothing. A
// person's click hands the desktop one document or address; more, or more
// than consent allows in a minute, are not opened (the log says which).
// beforeStart, when given, runs once the checks and questions are
// over, whatever they answered, before anything starts. EndShow when the
// person ended the show in a box: then nothing starts. Commands are
// separated by commas outside double quotes; a command's program runs to
// its first blank, or to the closing quote when it begins with one, and the
// rest are its parameters. A program not found is tried again unquoted,
// then by its file name in folder, then joined to folder.
TAfterCommands RunCommands(const UnicodeString& text, const UnicodeString& folder, HWND owner, TActionOrigin origin,
                           TShowConsent& consent, const std::function<void()>& beforeStart = {});
// RunCommands over the form's window, whose caption is drawn inactive while
// the started program comes up; folder is the program's folder.
TAfterCommands RunCommand(TFormServices* form, const UnicodeString& text, const UnicodeString& folder,
                          TActionOrigin origin, TShowConsent& consent, const std::function<void()>& beforeStart = {});
// Prints a file with the shell's "print" verb.
void PrintFile(const UnicodeString& path);
