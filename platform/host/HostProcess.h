// The process contract of the core (TProcessAPI) on Linux: thread ids and
// priorities (HostThreads), the priority class (HostPriority), environment
// variables (HostEnvironment), dynamic libraries (HostDynLib) and named
// mutexes (HostInstanceLock).
#pragma once

// Installs the implementation as ProcessAPIClass; the end removes it.
void InitHostProcess();
void DoneHostProcess();
