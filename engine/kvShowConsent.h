// The person's consent to what a show would start on the machine. A show is
// untrusted: no program it names starts unless the person at the screen
// agrees in a box that names it and its arguments (marking those that name
// the show's files, whose content nothing checks, and where the show's
// links lead) and the code the show's folder holds when the program can
// reach it, or trusted the show on the command line. Documents and addresses open unasked only from a
// person's click or key, few a minute; what the show asks for by itself,
// and addresses of schemes other than the web's and mail's, are asked
// first. One refusal ends all asking for the play. The boxes' texts show
// every character that could fake, hide or blank out a line as its code.
// kvCommandUtils splits a command text and starts what was agreed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/kvLogCap.h"
#include "core/kvStrings.h"
#include "platform/win/winWindowSystem.h"
#include "show/model/kvObjectActions.h"

// The person trusts the show's programs ("--allow-programs" on the
// player's command line, a kiosk): they start without the box. The
// prohibited words still stop them.
extern bool ProgramsAllowed;

// What the shows may still do during one play of the player.
class TShowConsent {
 public:
  TShowConsent() = default;
  TShowConsent(const TShowConsent&) = default;
  TShowConsent& operator=(const TShowConsent&) = default;
  // Logs how many repeated lines were left out.
  ~TShowConsent();
  // Documents and addresses handed to the desktop in any minute: a show
  // cannot start browsers by the dozen.
  static constexpr size_t MaxHandOffsPerMinute = 5;
  // Takes one hand-off at nowMs (a steady clock's milliseconds); false,
  // taking none, when the last minute had its share.
  bool TakeHandOff(int64_t nowMs);
  // The person refused the show once ("Don't run", "Don't open", "End the
  // show"): it asks no more, every later request is refused with a log line.
  bool Refused = false;
  // The folder the open show's own file lies in: what lies there is the
  // show's also when the show stands for a program its project names
  // elsewhere, beside which its commands are taken.
  UnicodeString OwnFolder;
  // Writes a line a show may repeat without bound (a request after the
  // refusal, a document the desktop refused; a looping show makes them
  // again and again) when no line of its kind was written in this play;
  // the rest are counted when the play ends. Whether it wrote.
  bool LogRepeated(const void* kind, const UnicodeString& line);

 private:
  std::deque<int64_t> HandOffs;
  std::shared_ptr<TLogLineCap> RepeatedLines = std::make_shared<TLogLineCap>(u"Consent", 1);
};

// What the person answered in the box.
enum class TConsent { Yes, No, EndShow };

// The box takes no click or key for this long after it came up on the
// screen: its first second, as the window system counts it.
constexpr int32_t BoxInputDelayMs = FirstSecondOnScreenMs;

// The program code a folder holds, as a bounded look found it: files a
// program may load or run (ELF objects and programs, "#!" scripts, and the
// scripts, classes and build files the refused programs' kinds run by
// their names), in its subfolders too.
struct TFolderCode {
  std::vector<UnicodeString> Files;  // the first few found, relative to the folder
  size_t Count = 0;                  // how many were found
  // The look stopped before it saw every file (too many, or too slow): the
  // folder may hold code it did not see.
  bool Unfinished = false;
  bool MayHoldCode() const { return Count > 0 || Unfinished; }
};

// The most entries FindFolderCode looks at, and for how long: a show's
// folder of a million files keeps no box waiting.
constexpr size_t MostCodeLookEntries = 4000;
constexpr int64_t MostCodeLookMs = 400;
// The code in folder and its subfolders (links followed, each real folder
// once), at most mostEntries entries and mostMs milliseconds looked at, and
// of each file its first bytes (ShellAPI's ExamineFile) or only its name.
TFolderCode FindFolderCode(const UnicodeString& folder, size_t mostEntries = MostCodeLookEntries,
                           int64_t mostMs = MostCodeLookMs);

// Whether a program started in folder (the player's current folder when
// empty) with arguments can reach showFolder: it starts in it, below it or
// in a folder above it, or a part of an argument names it, a folder above
// it or anything inside it, also once its backslashes or percent escapes
// are taken away, wherever the part starts in the argument (a glued
// "-Ipath") and however the program then joins it to another (a split
// "-provider-path .. -provider name"). Past a bounded number of parts the
// answer is yes.
bool ProgramReachesFolder(const std::vector<UnicodeString>& arguments, const UnicodeString& folder,
                          const UnicodeString& showFolder);

// A program a show's command would start, as the person is asked about it.
struct TProgramRequest {
  UnicodeString Program;                 // the absolute path it starts from
  UnicodeString Target;                  // the file its links lead to, when another
  std::vector<UnicodeString> Arguments;  // as the program gets them
  // Of each argument (missing ones: no): it names a file of the show
  // (ArgumentNamesShowFile).
  std::vector<bool> ShowFiles;
  // Of each argument (missing ones: none): where a link of the show's that
  // it names leads out of the show's folder, in words ("your file
  // ~/.bashrc"; ShippedLinkIn).
  std::vector<UnicodeString> Links;
  // Of each argument (missing ones: no): it names a file or folder that an
  // earlier command of the same request names, which that command may have
  // written by then.
  std::vector<bool> EarlierFiles;
  bool CameWithShow = false;  // it lies in the show's folder
  // The code of the show's folders when the program can reach them
  // (ProgramReachesFolder); none otherwise.
  TFolderCode ShowCode;
};

// The texts of an argument that may name a file the program reads or runs:
// the argument, what follows each "=" or "@" in it (an option's value:
// "--script=x.lua", "-o ProxyCommand=/bin/sh", "@options"), each of them
// up to its first blank (a command written in one argument), and each
// without its quotes. The refused-program check reads these; the box's
// marks look at more (ArgumentNamesShowFile).
std::vector<UnicodeString> FilesAnArgumentMayName(const UnicodeString& argument);
// Whether a part of argument names a file or folder that exists in
// showFolder or is showFolder itself: the program may read, and run, what
// the show wrote in it. A part is the argument, with or without its
// quotes, or any piece of it from its start or a separator to its end or a
// separator; separators end a name in an option's value or a list (blanks,
// quotes, "=", "@", ":", ",", ";" and the like: "SO_PATH:./e.so",
// "-Wl,-rpath,DIR", "--opt=a,b"). Each is taken as the program started in
// folder takes it (a relative name in folder, or in the player's current
// folder when folder is empty) and compared with showFolder, both resolved
// as the system resolves them (links, "..", "//": FileAPI's GetRealPath).
// An argument of thousands of parts (separators by the hundred) counts as
// naming one, looked at no further.
bool ArgumentNamesShowFile(const UnicodeString& argument, const UnicodeString& folder,
                           const UnicodeString& showFolder);
// Where a link lying in showFolder leads, in words ("your file ~/.bashrc",
// "the folder /etc", "~/x, where nothing is yet"), when a part of argument
// (as ArgumentNamesShowFile takes them) goes through it, followed as the
// system follows it from folder, to a place outside showFolder; empty when
// none does.
UnicodeString ShippedLinkIn(const UnicodeString& argument, const UnicodeString& folder,
                            const UnicodeString& showFolder);

// The files and folders the commands of one request asked about so far
// name (as ArgumentNamesShowFile takes the parts of their arguments), where
// each may write before the next starts: a later command that names one of
// them, a file inside one, or a folder holding one outside its own working
// folder ("-provider-path .."), may run what an earlier one wrote there.
class TEarlierFiles {
 public:
  // The arguments of a command started in folder.
  void Add(const std::vector<UnicodeString>& arguments, const UnicodeString& folder);
  // Whether argument of a later command started in folder names one.
  bool Named(const UnicodeString& argument, const UnicodeString& folder) const;

 private:
  std::set<UnicodeString> Paths;  // full, as compared
  bool TooMany = false;           // more parts than were taken: every name counts
};

// A document or an address a show's command would hand to the desktop, as
// the person is asked about it.
struct TOpenRequest {
  UnicodeString Target;      // the address, or the document's path
  UnicodeString OpensWith;   // what the desktop opens it with, in words
  bool LikeProgram = false;  // its handler could be any program
};

// A mail link with only the fields a mail link needs (to, cc, bcc,
// subject, body, in-reply-to, named as they are, in any case), each value
// and the addresses escaped again, its fragment dropped, and every control
// character (a line break too) dropped from all but the body; another
// address as it is. A mail program would attach any file a field names.
UnicodeString MailLinkFieldsOnly(const UnicodeString& address);
// The request for target (an address, or a document taken in folder).
TOpenRequest OpenRequestFor(const UnicodeString& target, const UnicodeString& folder);
// The request for program (as the shell's probe found it) started as file
// with parameters in folder; showFolder is the show's, and ownFolder the
// one its own file lies in (TShowConsent::OwnFolder), for CameWithShow and
// ShowFiles.
TProgramRequest ProgramRequestFor(const UnicodeString& program, const UnicodeString& file,
                                  const UnicodeString& parameters, const UnicodeString& folder,
                                  const UnicodeString& showFolder, const UnicodeString& ownFolder = UnicodeString());

extern const char16_t* const ProgramBoxCaption;
extern const char16_t* const OpenBoxCaption;
extern const char16_t* const EndTheShowButton;
extern const char16_t* const ShowFileMark;
extern const char16_t* const EarlierFileMark;
// The box's text, lines separated by carriage returns; characters that
// could fake, hide or blank out a line show as their codes ("<U+2060>"),
// and an argument with blanks or quotes, or an empty one, in quotes. An
// argument that names a file of the show has ShowFileMark on the row
// under it, one that goes through a link of the show's to a place outside
// it "(the show's link to ...)", and one that names what an earlier command may
// write EarlierFileMark. The code of the show's folders that the program
// can reach is named in a paragraph of its own. literalLines, when given,
// gets the lines that are the program's path and its arguments, which the
// box draws character by character (TMessageBoxRequest::LiteralLines).
UnicodeString ProgramBoxText(const TProgramRequest& request, std::vector<int32_t>* literalLines = nullptr);
// The open box's text, as ProgramBoxText.
UnicodeString OpenBoxText(const TOpenRequest& request);
// Whether the program may start: at once with ProgramsAllowed; else only
// when the person presses "Run" in the drawn box over owner's window,
// centred in it and kept within the screen's work area, or moved off the
// pointer (where the display server has it) when a button would be under
// it ("Don't run" is the default button, and Escape's; "End the show", or
// the window's close, ends the show). For BoxInputDelayMs the box takes no
// click or key and nothing moves its focus. "Run" then takes a click only
// after the pointer itself moved onto it, after that time, from at least
// the box's margin away: a box that comes up under or beside a resting
// pointer, or that a window manager moves there, does not count, and a
// pointer that reached "Run" or its margin sooner must go off and come
// back; Enter or Space only after a key pressed after that time moved the
// focus to "Run", a held key's repeats moving nothing (TDeliberateClick).
// A request the show made by itself (origin) while none of the player's
// windows holds the keyboard (the person types into another program, or the
// show's window is minimised) comes up without taking the keyboard, and
// its BoxInputDelayMs counts from the person's click on the box or on the
// show: keys typed before never answer it.
// Any answer but "Run" refuses the show: consent asks no more. Without a
// display to ask on, or a box to ask in, never; nor when the box would not
// show the whole request (every argument, invisible characters as their
// codes) within the work area; the log names what was not started.
TConsent AskToRunProgram(HWND owner, const TProgramRequest& request, TActionOrigin origin, TShowConsent& consent);
// Whether a hand-off of the request needs the person's yes: the show asked
// by itself (origin), or the address's handler could be any program.
bool NeedsAsking(const TOpenRequest& request, TActionOrigin origin);
// Whether the document or address may be handed over, asked as
// AskToRunProgram asks ("Open", "Don't open"); only the middle of a path
// may give way to a "…" in the box, never an address's scheme and host.
TConsent AskToOpen(HWND owner, const TOpenRequest& request, TActionOrigin origin, TShowConsent& consent);
// "Not opened (why): target" in the log; one nobody answered (unanswered)
// also on standard error, where a kiosk's supervisor reads it.
void LogNotOpened(const UnicodeString& target, const UnicodeString& why, bool unanswered);
// The log line of a document or "file:" address the desktop's check
// refused (a program, a script, a launcher, content it does not view
// unasked, an address of no existing file) that the show asked for by itself: a click's start logs the
// check's own line. Through consent's LogRepeated.
void LogRefusedDocument(const UnicodeString& target, TShowConsent& consent);

// "Not started (a command on the refused list): command" in the log, which
// the refused-command box does not name; a show's own request through
// consent's LogRepeated.
void LogRefusedCommand(const UnicodeString& command, TActionOrigin origin, TShowConsent& consent);

// What one try of a command may start, as the consent decided it.
struct TStartPermit {
  // What goes to the shell: the program the probe found, the document or
  // address as the desktop gets it, or the file as named (a click's start
  // of what the probe found nothing at, for the shell's own answer); empty
  // when nothing starts.
  UnicodeString File;
  bool HandOff = false;  // File is a document or an address for the desktop
  // Without File, the try's answer: a missing file or folder lets the
  // command's next try go on, any other answer ends its tries.
  int32_t Result = 0;
};

// The consent for one command text, whose commands are tried one way after
// another (a file as named, then beside the show). Every question comes
// before anything starts: Ask goes through every try first, so that the
// person answers while the show is still there and nothing is half done
// when they refuse; Allow then goes through the same tries and permits
// what was agreed. What came up only between the two was never shown to
// the person and does not start. A click hands the desktop one document or
// address; the play's consent takes each hand-off against its rate.
class TCommandConsent {
 public:
  // showFolder is the show's, for a program's CameWithShow.
  TCommandConsent(HWND owner, TActionOrigin origin, const UnicodeString& showFolder, TShowConsent& consent);
  // Asks about the program a start of file with parameters in folder would
  // run (AskToRunProgram), or the document or address it would hand to the
  // desktop when that needs asking (NeedsAsking, AskToOpen); the shell's
  // probe answer.
  int32_t Ask(const UnicodeString& file, const UnicodeString& parameters, const UnicodeString& folder);
  // The person ended the show in a box: nothing of the text starts.
  bool ShowEnded() const { return Ended; }
  // What the try may start now: what was asked about and agreed, or what
  // needed no asking, within one hand-off a click and the minute's rate
  // (the log says which was not opened); a show's own request the desktop's
  // check refused is logged here, a click's by the check itself.
  TStartPermit Allow(const UnicodeString& file, const UnicodeString& parameters, const UnicodeString& folder);
  // The shell's answer to a start Allow permitted.
  void Started(const TStartPermit& permit, int32_t result);
  // Every try of the command file found nothing to start or open: the log
  // says so, as it says why anything else was not opened (a show's own
  // request through the play's LogRepeated).
  void NothingFound(const UnicodeString& file);

 private:
  bool Agreed(const UnicodeString& key) const;

  HWND Owner;
  TActionOrigin Origin;
  UnicodeString ShowFolder;
  TShowConsent& Consent;
  std::vector<std::pair<UnicodeString, TConsent>> Answers;  // by what was asked about and how it would start
  TEarlierFiles Earlier;                                    // what the commands asked about so far name
  // The code of the show's folders, looked for at the first program asked
  // about.
  TFolderCode Code;
  bool CodeLooked = false;
  bool Ended = false;
  int32_t HandedOff = 0;
};
