// The file-system API on Linux: POSIX calls behind the system's paths,
// handles, attributes, error codes and share modes.
#pragma once

#include "core/winFileAPI.h"

// Installs the Linux file-system API as FileAPIClass.
void InitHostFileAPI();
void DoneHostFileAPI();

// A real folder (not a link) of this user's that nobody else may enter.
bool IsPrivateFolder(const char* hostPath);
// Makes hostPath a folder of the user's alone (0700), or finds it one
// already; false where the name is someone else's (another user's folder,
// a link, a folder others may enter).
bool MakePrivateFolder(const std::string& hostPath);
