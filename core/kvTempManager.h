// Temporary folders: each use that needs scratch space gets a fresh folder
// of its own, [GUID] under a root of the user's own (TFileAPI::MakeUserTempRoot).
// A folder made by a running process is marked by "<folder>.lock" beside it,
// held locked by that process until it ends; the first use of the root
// sweeps away the folders whose lock files nobody holds (their process
// died), and the unit's end deletes the process's own folders.
#pragma once

#include <cstdint>

#include "core/sxFileStream.h"

// The root folder's name, "OSTREL_TEMP_ROOT" at load. Empty: folders go
// straight into the system's temporary folder, without lock files or sweep.
extern UnicodeString TempRootName;

// How many new names CreateTempFolder tries before it gives up.
constexpr int32_t MaxTempFolderAttempts = 16;

// The root with a trailing backslash, made and swept on first use. A root
// that cannot be made fails the check "VendorTemp Create Error: <path>".
UnicodeString GetTempRoot();
// Makes a new folder and returns its path (with a trailing backslash when
// asked). EFolderError when no folder could be made; the file error of the
// lock file when that cannot be created.
void CreateTempFolder(UnicodeString& folder, bool addBackslash);
// Closes the lock file (when given) and deletes it, then deletes the folder
// with everything in it; true when the folder went. A folder that cannot go
// gets its lock file back, unheld, so that a later sweep retries.
bool ReleaseTempFolder(const UnicodeString& folder, TRef<TFileStream> lockFile);

// Unit end: releases the process's folders; the next use starts afresh.
void DoneTempManager();
