/*
 * Answers the command line's long options and decides where "-filelog" writes. Paths are turned
 * into backslash form and resolved against a folder, a rooted path without a drive landing on that
 * folder's drive; EnvironmentFolder uses this for XDG_STATE_HOME and HOME. PlayerLogFile picks the
 * file beside the program for a build-tree run, else one in the state folder. OpenPlayerFileLog
 * opens it, steps to numbered names while another player holds it, falls back to the state folder
 * when the build tree's file cannot be opened, and keeps lines in memory without a home.
 * Everything here reads ProgramPath, so it must be set first.
 */
#include "engine/PlayerOptions.h"

#include <cstdio>

#include "core/ProcessAPI.h"
#include "core/kvPathServices.h"
#include "core/kvUTF8.h"
#include "core/sxExceptions.h"
#include "core/sxFileStream.h"
#include "core/sxFileUtils.h"
#include "core/winFileAPI.h"

UnicodeString ProgramPath;

// Only forward slashes change; a path already in backslashes comes back as it was.
UnicodeString NormalizeSlashes(const UnicodeString& path) {
  UnicodeString result = path;
  for (char16_t& c : result)
    if (c == u'/') c = u'\\';
  return result;
}

UnicodeString ResolvePathIn(const UnicodeString& folder, const UnicodeString& path) {
  // folder.substr(0, 2) takes the drive: folder "C:\show\" and path "/home/x" give "\home\x", then
  // "C:\home\x". A doubled backslash is left alone.
  UnicodeString normal = NormalizeSlashes(path);
  // Rooted without a drive ("/home/x" as Linux names it): on the folder's drive.
  if (normal.size() >= 1 && normal[0] == u'\\' && (normal.size() < 2 || normal[1] != u'\\'))
    normal = folder.substr(0, 2) + normal;
  return CombinePath(folder.empty() ? folder : IncludeTrailingBackslash(folder), normal, u'\\');
}

#ifndef OSTREL_VERSION
// Without a version from the build, VersionText reads as "<name> 0".
#define OSTREL_VERSION "0"
#endif

namespace {
// "C:\bin\ostrel.exe" gives "ostrel".
UnicodeString ProgramName() { return ChangeFileExt(ExtractFileName(ProgramPath), u""); }

// Flushed at once, so the text is out even when the program ends right after.
void Print(FILE* out, const UnicodeString& text) {
  AnsiString bytes = UnicodeToUtf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fflush(out);
}

// A folder the environment names, in the system's path form; empty when unset.
UnicodeString EnvironmentFolder(UnicodeStringView name) {
  UnicodeString value;
  // Unset and empty both give the empty folder, which callers take as "none".
  if (!ProcessAPI().GetEnvironmentVariable(name, value) || value.empty()) return {};
  // Only an absolute folder counts (the XDG rule); it lies on the program's drive.
  if (value[0] != u'/') return {};
  // "/home/x" becomes "\home\x" on the program's drive, for example "C:\home\x".
  return ResolvePathIn(ExtractFilePath(ProgramPath), value);
}

TRef<TFileLog> TryLog(const UnicodeString& file, UnicodeString& where, uint32_t& error) {
  // Cleared so that an error code left by an earlier call is not taken as the reason this file
  // failed.
  SetLastError(0);
  // Each run adds its lines under its own banner: a file found there is
  // never emptied, as it may not be the player's.
  TRef<TFileLog> log = New<TFileLog>(file, true);
  // A log whose file did not open keeps its lines in memory.
  bool inFile = dynamic_cast<TFileStream*>(log->Stream) != nullptr;
  // A failed open that set no code still reports ERROR_ACCESS_DENIED, so error is 0 only for a log
  // in a file.
  error = inFile ? 0 : GetLastError() != 0 ? GetLastError() : uint32_t(ERROR_ACCESS_DENIED);
  // where is left untouched on failure; OpenPlayerFileLog clears it first.
  if (inFile) where = file;
  return log;
}

// The file itself or, while other players hold it, the next free
// "name-N.log" in its folder.
TRef<TFileLog> LogInFolder(const UnicodeString& file, UnicodeString& where, uint32_t& error) {
  TRef<TFileLog> log = TryLog(file, where, error);
  // Retries only on a sharing violation, up to "name-99.log"; "C:\s\ostrel.log" held gives
  // "C:\s\ostrel-2.log". Past 99 the last attempt's log is returned as it is.
  for (int32_t n = 2; n <= 99 && error == ERROR_SHARING_VIOLATION; ++n)
    log = TryLog(ChangeFileExt(file, u"") + u"-" + IntToStr(n) + u".log", where, error);
  return log;
}
}  // namespace

// "C:\bin\ostrel.exe" gives "C:\bin\ostrel.log".
UnicodeString ProgramLogFile() { return ChangeFileExt(ProgramPath, u".log"); }

// XDG_STATE_HOME wins; otherwise HOME plus ".local\state"; empty when neither is an absolute
// folder.
UnicodeString StateLogFolder() {
  UnicodeString state = EnvironmentFolder(u"XDG_STATE_HOME");
  if (state.empty()) {
    UnicodeString home = EnvironmentFolder(u"HOME");
    if (home.empty()) return {};
    state = JoinPath(home, u".local\\state");
  }
  return JoinPath(state, u"ostrel");
}

bool RunFromBuildTree() {
#ifdef OSTREL_BUILD_TREE
  // The tree this program was built in, fixed when it was built: a folder
  // that merely holds a CMake cache (one that came with a show) is none.
  UnicodeString tree = ResolvePathIn(ExtractFilePath(ProgramPath), StdUtf8ToUnicode(OSTREL_BUILD_TREE));
  // The trailing backslash keeps tree "C:\src\b" from matching a program in "C:\src\b2\"; a
  // program directly in the tree matches.
  return ExtractFilePath(ProgramPath).starts_with(IncludeTrailingBackslash(tree));
#else
  return false;
#endif
}

UnicodeString PlayerLogFile() {
  if (RunFromBuildTree()) return ProgramLogFile();
  UnicodeString folder = StateLogFolder();
  // The file keeps ProgramLogFile's name, for example "ostrel.log", inside the state folder.
  return folder.empty() ? UnicodeString() : JoinPath(folder, ExtractFileName(ProgramLogFile()));
}

TRef<TLog> OpenPlayerFileLog(UnicodeString& where, uint32_t& error) {
  where.clear();
  error = 0;
  UnicodeString file = PlayerLogFile();
  if (file.empty()) {
    // No home to keep it in: the lines stay in memory.
    error = ERROR_PATH_NOT_FOUND;
    TRef<TStreamLog> log = New<TStreamLog>();
    log->SetStream(New<TMemoryStream>().Detach(), true);
    return log;
  }
  // Only the state folder is created; the build tree's folder is expected to exist. A failure here
  // shows as LogInFolder's error.
  if (file != ProgramLogFile()) ForceDirectories(ExtractFilePath(file));
  TRef<TFileLog> log = LogInFolder(file, where, error);
  // Done when the file opened, when all numbered names were held, or when the file already was the
  // state folder's; only a build-tree file that did not open goes on.
  if (!where.empty() || error == ERROR_SHARING_VIOLATION || file != ProgramLogFile()) return log;
  // The build tree's folder takes no file: the user's own.
  UnicodeString folder = StateLogFolder();
  if (folder.empty() || !ForceDirectories(folder)) return log;
  uint32_t stateError = 0;
  // A separate error keeps error naming why PlayerLogFile itself did not open.
  TRef<TFileLog> state = LogInFolder(JoinPath(folder, ExtractFileName(ProgramLogFile())), where, stateError);
  // The state folder failed as well: the first, in-memory log is kept.
  if (where.empty()) return log;
  return state;
}

UnicodeString VersionText() { return ProgramName() + u" " + StdUtf8ToUnicode(OSTREL_VERSION); }

UnicodeString UsageText() {
  UnicodeString name = ProgramName();
  // Named in the text; with no state folder a placeholder path is shown instead.
  UnicodeString file = PlayerLogFile();
  return u"Usage: " + name + u" [OPTIONS] [SHOW]\n"
         u"Plays a slideshow. SHOW is a show file (.qivshow), a player with a show appended, or a\n"
         u"project file (Project.qiv); without SHOW the player plays the show appended to itself.\n"
         u"Relative paths are looked for in the current folder first, then in the player's folder.\n"
         u"\n"
         u"Options (names in any case):\n"
         u"  -exename SHOW      play this show file or player with a show appended\n"
         u"  -filename PROJECT  play a loose project (its Project.qiv; its files lie beside it)\n"
         u"  -slide N           start at slide N\n"
         u"  -time MS           start MS milliseconds into the show\n"
         u"  -cover             slides fill the window instead of fitting in it\n"
         u"  -display N         play on monitor N\n"
         u"  -desktopalign      the window covers every monitor\n"
         u"  -noicc             no colour management\n"
         u"  -icc PROFILE       the display's colour profile: auto, sRGB, AdobeRGB, ZuverIDU or a file\n"
         u"  -nomouse           the show ignores the mouse\n"
         u"  -log               write the log to standard error\n"
         u"  -filelog           write the log to " + (file.empty() ? UnicodeString(u"$XDG_STATE_HOME/ostrel") : UserPath(file)) +
         u":\n"
         u"                     an installed player writes to $XDG_STATE_HOME/ostrel (by default\n"
         u"                     ~/.local/state/ostrel), one run from the tree it was built in beside\n"
         u"                     itself; each run adds to the file, and a log another player is writing\n"
         u"                     gives way to NAME-2.log, NAME-3.log...\n"
         u"  --allow-programs   programs the show names start without asking (a show you trust);\n"
         u"                     only ahead of SHOW\n"
         u"  --                 the end of the options: what follows is SHOW, even a name that\n"
         u"                     begins with - (guards a * that may match a file named like an option)\n"
         u"  --help             this text\n"
         u"  --version          the player's version\n"
         u"\n"
         u"Without a display (no DISPLAY or WAYLAND_DISPLAY) the player draws off screen; a display\n"
         u"named that cannot be opened ends it (status 3). Set\n"
         u"  SDL_VIDEODRIVER=offscreen  to draw off screen in any case (x11 or wayland for a window)\n"
         u"  SDL_AUDIODRIVER=dummy      sound to nowhere, or disk with SDL_DISKAUDIOFILE=FILE\n"
         u"  OSTREL_STARTUP_ERROR_FILE=FILE  error messages to FILE instead of a box\n"
         u"for example: SDL_AUDIODRIVER=dummy " + name + u" -log SHOW\n"
         u"\n"
         u"Exit status: 0 when the show ends or is closed, 1 after an error message,\n"
         u"2 for an unknown option, 3 when the display went away (its X server ended) or the\n"
         u"display named could not be opened.\n";
}

bool AnswerProgramOptions(TStringList* tokens, int32_t& exitCode) {
  // Only tokens starting with "--" are looked at: single-dash switches and the show are left for
  // the rest of start-up.
  for (int32_t i = 0; i < tokens->GetCount(); ++i) {
    UnicodeString token = tokens->GetString(i);
    // "--" ends the options: a show's path may read like one.
    if (token == u"--") return false;
    if (token.size() < 2 || token[0] != u'-' || token[1] != u'-') continue;
    if (token == u"--help") {
      Print(stdout, UsageText());
      exitCode = 0;
    } else if (token == u"--version") {
      Print(stdout, VersionText() + u"\n");
      exitCode = 0;
    } else if (token == u"--allow-programs") {
      // Recognised but answered elsewhere, so the scan goes on.
      continue;
    } else {
      Print(stderr, ProgramName() + u": unknown option " + token + u"\nUsage: " + ProgramName() +
                        u" [OPTIONS] [SHOW] (" + ProgramName() + u" --help lists the options)\n");
      exitCode = UsageExitCode;
    }
    // The first long option answered ends the scan: "--help --version" prints the usage only.
    return true;
  }
  return false;
}
