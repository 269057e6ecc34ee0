// A steady clock in milliseconds, finer than the program clock (GetTimeMs):
// sounds are started against due times on it, where a few milliseconds
// already shift a sound against the picture.
#pragma once

// Milliseconds from an arbitrary origin. Callable from any thread.
double SteadyMs();

using TSteadySource = double (*)();
// Replaces the clock (nil restores the system's) and returns the previous
// one. Meant for tests whose sound device runs on a clock they move: due
// times are then reckoned on that clock, not on the machine's.
TSteadySource SetSteadySource(TSteadySource source);
