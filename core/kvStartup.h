// The player's start-up: its trace by phase, and the work put off until the
// first picture is on the screen.
//
// The trace: the moment each phase of the start ended, in milliseconds since
// the program was loaded, kept until the first picture and then written to
// the log as one line. A mark costs a clock read, so the marks stay in the
// program whether or not it logs.
//
// The work put off: what a unit would otherwise do before the window shows
// and that nothing needs at once (reading the fallback fonts, loading the
// video libraries). Each such work must also be done on demand by whoever
// first needs it, so that it does not matter whether it ran yet; it runs on
// one worker at the show's priority (a thread that needs it while it runs
// waits for it), in the order given.
#pragma once

#include <functional>

#include "core/SysObj.h"

// Notes that the phase named ended now, the first time it does; any thread.
// Nothing is kept once the line was taken.
void NoteStartupPhase(const char16_t* phase);

// "Start-up by phase (ms since the program was loaded): units 9, display 31,
// ..." with the phases in the order they ended; ends the trace.
UnicodeString TakeStartupPhaseLine();

// Queues work for the worker that starts with the first picture (at once
// once it has started). Main thread.
void AfterFirstPicture(std::function<void()> work);
// The first picture is on the screen: the queued work starts. Main thread;
// the first call counts.
void StartWorkAfterFirstPicture();
// Waits until the work started so far has ended. Units whose queued work
// uses what their end step releases call this first.
void FinishWorkAfterFirstPicture();
