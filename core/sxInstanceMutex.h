// The single-instance mutex: named after the program's path, owned for its
// whole life by the first process that runs that file, so that later runs
// of the same file see it busy. The handle is closed only at the end.
#pragma once

#include "core/sxTypes.h"

extern AnsiString InstanceMutexName;
extern THandle InstanceMutex;  // 0 when the system gave none

// "Instance_ID" + ElfHashW of the path, of its folder and of its file name
// (decimal), + the file name; in the ANSI code page.
AnsiString MakeInstanceMutexName(const UnicodeString& exePath);
// Opens the mutex of that program path, or creates it owned by the caller.
void OpenInstanceMutex(const UnicodeString& exePath);
// False when this process owns the mutex or now takes it (its owner is
// gone); true when another process owns it, or on any failure.
bool IsInstanceMutexBusy();

// At the process's end: gives the mutex up; the owner's lock file goes.
void CloseInstanceMutex();

// Unit start: OpenInstanceMutex of the program's own path.
void InitInstanceMutex();
