// Desktop services: showing documents with the desktop's viewer, and
// starting files, addresses and programs the way the system's shell does.
#pragma once

#include <cstdint>
#include <string>

#include "core/ShellAPI.h"
#include "core/sxTypes.h"

// Starts xdg-open on a file when a display exists; never through a shell.
void OpenDocumentWithViewer(const char* path);

// The shell's execute on Linux (TShellAPI::ShellExecute): "print" hands a
// document to the print command (lp); "open" or no verb opens documents
// and addresses with the viewer (xdg-open, only where a display exists),
// never a folder, and runs an executable file itself with the parameters
// split as a command line is, in folder. Nothing is looked for in the
// current folder: a name without a folder is a program of the search path
// (its absolute entries), a relative path counts only from folder. A
// "file:" address reaches the viewer as the local path it names (decoded,
// its query and fragment dropped), never as the address. The viewer never
// gets a local program, script or launcher (".desktop", a program's head,
// an execute bit), nor a folder, nor a file whose content is of no kind the
// desktop views or disagrees with its name (HostDocumentKind), named or as
// a "file:" address, nor a document whose name ends in a blank, nor a
// "file:" address naming no file that exists: 5, and the log says why.
// Nothing goes through a shell and nothing is waited for. Above 32 when
// started, else an SE_ERR_ code: 2 for a missing file, 3 for a missing
// folder, 31 when nothing handles the file or verb.
int32_t ShellExecuteOnDesktop(const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                              const UnicodeString& folder);

// The program file ShellExecuteOnDesktop with no verb would run for file
// in folder, in the system's form, every symbolic link followed; empty
// when it would run none.
UnicodeString ProgramOnDesktop(const UnicodeString& file, const UnicodeString& folder);
// What ShellExecuteOnDesktop with no verb would answer for file in folder,
// without starting anything; program is set to the program it would run,
// as it would start it (in the system's form, links not followed), else
// emptied.
int32_t ProbeExecuteOnDesktop(const UnicodeString& file, const UnicodeString& folder, UnicodeString& program);

// The regular file ShellExecuteOnDesktop with no verb would reach for file
// in folder (ProgramOnDesktop's look-up, a file that may not run too),
// every link followed, and what its head says it runs as
// (HostProgramHead).
TProgramFile ExamineFileOnDesktop(const UnicodeString& file, const UnicodeString& folder);

// Replaces the viewer and the print command (tests start stand-ins); an
// empty name restores the desktop's own.
void SetDesktopPrograms(const std::string& viewer, const std::string& printer);
