// The player's front door on a Linux command line: "--help", "--version",
// unknown long options, where "-filelog" writes, and the program's own path
// with the path helpers start-up shares.
#pragma once

#include <cstdint>

#include "core/kvLog.h"
#include "core/kvStrings.h"

// The program's own path, taken at the main unit's start.
extern UnicodeString ProgramPath;
// Slashes turned into the system's backslashes.
UnicodeString NormalizeSlashes(const UnicodeString& path);
// A path resolved against a folder (with or without its final backslash);
// a path rooted without a drive lies on the folder's drive.
UnicodeString ResolvePathIn(const UnicodeString& folder, const UnicodeString& path);

// The usage text "--help" prints: the show argument, the switches, the
// environment of headless runs, where the file log goes and the exit codes.
UnicodeString UsageText();
// "ostrel 1.2.3".
UnicodeString VersionText();

// Exit code of a command line the player refuses (an unknown "--option").
constexpr int32_t UsageExitCode = 2;

// Answers the long options that end the program before any show: "--help"
// (usage on standard output, 0), "--version" (0), an unknown "--option"
// (a usage line on standard error, UsageExitCode). False when the player
// goes on to play.
// tokens: the command line's tokens.
bool AnswerProgramOptions(TStringList* tokens, int32_t& exitCode);

// ---- The file log

// Beside the program: its path with ".log".
UnicodeString ProgramLogFile();
// The user's state folder for the log: $XDG_STATE_HOME/ostrel, by default
// ~/.local/state/ostrel.
UnicodeString StateLogFolder();
// The player runs from the tree it was built in (OSTREL_BUILD_TREE, fixed
// when it was built): only such a player logs beside itself.
bool RunFromBuildTree();
// The file "-filelog" writes: beside the program when it runs from its
// build tree; else (an installed player, whatever its folder's
// permissions) the same name in StateLogFolder; empty when there is none.
UnicodeString PlayerLogFile();
// The log "-filelog" asks for: PlayerLogFile, and where a build tree's
// folder cannot be written the same name in StateLogFolder; a file another
// player is writing gives way to "name-2.log", "name-3.log" and so on.
// where: the file the lines reach, empty when none could be opened (they
// stay in memory; error: why PlayerLogFile did not open).
TRef<TLog> OpenPlayerFileLog(UnicodeString& where, uint32_t& error);
