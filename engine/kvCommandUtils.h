// Starting programs, documents, web pages and mail links that a show's
// actions name. A command text may hold several commands separated by
// commas; before anything starts, every command's program word, and the
// name of the file it would really run, is checked against a fixed list of
// prohibited words (command interpreters, file, disk, registry and network
// tools, schedulers, programs that start a command given to them); the
// dynamic loader, scripts of a refused interpreter, commands whose
// arguments name such programs and commands with the X toolkit's resource
// option are refused too, and one refused command stops the whole text
// with a message. No list of names is whole: what the commands would start
// is then asked about as kvShowConsent says (a show is untrusted; the box
// marks the arguments that name the show's files), and what was agreed
// goes to the shell, with a short search when the program is not found.
#pragma once

#include <cstdint>
#include <functional>

#include "core/kvStrings.h"
#include "engine/kvShowConsent.h"
#include "platform/win/winWindowSystem.h"
#include "show/model/kvObjectActions.h"

class TFormServices;

// The words the filter refuses, in the order they are compared.
extern const char16_t* const ProhibitedCommands[37];
// The same kinds of programs under the names they have on this system,
// and the programs that start the command given as their arguments or
// input (wrappers, terminal windows, interpreters, editors): without them a
// show could start "sh -c ...", "rm" or "timeout 5 rm". Compared with the
// word as it is and without its trailing version digits, dots and dashes
// and a target's prefix ("x86_64-linux-gnu-gcc-12").
constexpr int ProhibitedHostCommandCount = 130;
extern const char16_t* const ProhibitedHostCommands[ProhibitedHostCommandCount];
// Programs refused by the name of the file a command would run, not by its
// first word, which is also an ordinary document's ("screen.png",
// "man.jpg"): they run a command written in their own arguments or in a
// file they read from the working folder, the show's (tar's checkpoint
// action, git's aliases, make's recipes, zip's test command) or in a file
// they are handed (a compiler's "@" file, a player's script), or remove or
// overwrite files, where the box would name only the tool. Compared as
// ProhibitedHostCommands are.
constexpr int ProhibitedProgramFileCount = 103;
extern const char16_t* const ProhibitedProgramFiles[ProhibitedProgramFileCount];
extern const char16_t* const ProhibitedCommandMessage;

// What the show does once its commands are over.
enum class TAfterCommands { PlayOn, EndShow };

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
// too when one is given, every symbolic link followed) runs a refused
// program: it has a prohibited name, of ProhibitedProgramFiles too, it is
// the system's dynamic loader, or it is a script whose "#!" interpreter is
// refused so (followed as the system follows it) or is a relative path.
// Every program or script an argument names (FilesAnArgumentMayName;
// through the search path, in folder or in the current folder) is judged
// the same way: a wrapper of a refused program is refused whatever it is
// called. An argument that is the X toolkit's resource option ("-xrm",
// "-xr") is refused for any program. Only a small head of each file is
// read.
bool IsCommandAllowed(const UnicodeString& command, const UnicodeString& folder = UnicodeString());

// The shell's execute with an owner window: a topmost owner steps back
// while the started program comes up, and stays back when it started. It
// asks nobody: RunCommands asks before it starts a program.
int32_t ShellOpen(HWND owner, const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                  const UnicodeString& folder, int32_t showCommand);
// Checks every command of the text, then asks about every program the
// commands would start, and about every document and address that needs
// asking (TCommandConsent; folder is the show's), then starts in order what
// the consent permits; a refused command shows the message over owner,
// is named in the log (LogRefusedCommand) and starts nothing.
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
