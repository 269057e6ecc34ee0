// The shell contract of the core (TShellAPI) on Linux: the XDG folders as
// special folders (HostShellFolders), xdg-open as the document viewer and
// the shell's execute (HostDesktop).
#pragma once

// Installs the implementation as ShellAPIClass; the end removes it.
void InitHostShell();
void DoneHostShell();
