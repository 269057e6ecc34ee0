// The shell contract of the core (TShellAPI) on Linux: the XDG folders as
// special folders (HostShellFolders) and xdg-open as the document viewer
// (HostDesktop).
#pragma once

// Installs the implementation as ShellAPIClass; the end removes it.
void InitHostShell();
void DoneHostShell();
