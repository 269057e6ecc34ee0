// The platform contract of the desktop shell: special folders, showing a
// document with the desktop's viewer and starting files as the shell does. The platform layer installs its
// implementation at start (HostBaseUnits); until then a stand-in has no
// folders and no viewer.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// Shell special folders the system asks for.
constexpr int32_t CSIDL_APPDATA = 26;
constexpr int32_t CSIDL_LOCAL_APPDATA = 28;
constexpr int32_t CSIDL_COMMON_APPDATA = 35;
constexpr int32_t CSIDL_WINDOWS = 36;

// Results of ShellExecute up to 32 are failures.
constexpr int32_t SE_ERR_FNF = 2;  // file not found
constexpr int32_t SE_ERR_PNF = 3;  // path not found
constexpr int32_t SE_ERR_ACCESSDENIED = 5;
constexpr int32_t SE_ERR_OOM = 8;
constexpr int32_t SE_ERR_BADFORMAT = 11;  // not a program the system can start
constexpr int32_t SE_ERR_NOASSOC = 31;    // nothing handles this file or verb
// What ShellExecute answers when it started something.
constexpr int32_t SE_STARTED = 42;

// What a file would run as, judged by its real file and its first bytes.
struct TProgramFile {
  UnicodeString Path;         // the real file, every link followed, in the system's form; empty: none
  bool Runnable = false;      // it has an execute bit: a start runs it as a program
  bool Binary = false;        // its head is a program's of this system (ELF)
  bool Loader = false;        // it is the system's dynamic loader, which runs the program its arguments name
  UnicodeString Interpreter;  // the program its "#!" first line names, as written; empty for none
};

class TShellAPI {
 public:
  virtual ~TShellAPI() = default;

  // The folder of a shell special folder (CSIDL number) in the system's
  // form; empty when the platform has no such folder.
  virtual UnicodeString GetSpecialFolderPath(int32_t csidl) = 0;
  // Shows a document with the desktop's viewer, where a desktop exists.
  virtual void OpenDocument(const UnicodeString& path) = 0;
  // Hands a file, folder or address to the shell with a verb ("open" or
  // empty: open a document or address, run a program with the parameters;
  // "print": print a document) and returns at once, never waiting for what
  // it started. A relative file is taken in folder when one is given, which
  // is also a program's working folder; never in the current folder (a
  // name alone is a program of the search path). Above 32 when something was
  // started, else an SE_ERR_ code.
  virtual int32_t ShellExecute(const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                               const UnicodeString& folder, int32_t showCommand) = 0;
  // The program file that ShellExecute with no verb would run for file
  // and folder, in the system's form, with every symbolic link on the way
  // followed (a name without folder is looked for as ShellExecute looks
  // for it, in the search path too); empty when it would run none (a
  // document, an address, nothing found).
  virtual UnicodeString FindProgram(const UnicodeString& file, const UnicodeString& folder) = 0;
  // What ShellExecute with no verb would do for file and folder, without
  // doing it: its result (above 32: something would start), and program
  // set to the program it would run, as it would be started (the absolute
  // path found, links not followed: a link's name may choose what the
  // program does); program empty for documents, folders and addresses.
  virtual int32_t ProbeExecute(const UnicodeString& file, const UnicodeString& folder, UnicodeString& program) = 0;
  // The regular file that file names in folder, looked for as
  // FindProgram looks for it (a name without folder among the search
  // path's programs), whether or not it may run, and what it would run as;
  // Path empty when there is no such file (a folder, an address, nothing).
  // Reads only a small fixed head of the file.
  virtual TProgramFile ExamineFile(const UnicodeString& file, const UnicodeString& folder) = 0;
};

// The installed implementation (not owned); nil stands for the stand-in.
extern TShellAPI* ShellAPIClass;
// ShellAPIClass, or the stand-in while none is installed.
TShellAPI& ShellAPI();
