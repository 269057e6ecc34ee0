// Desktop services: showing documents with the desktop's viewer.
#pragma once

// Starts xdg-open on a file when a display exists; never through a shell.
void OpenDocumentWithViewer(const char* path);
