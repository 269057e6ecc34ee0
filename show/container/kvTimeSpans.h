// Time values of slides and transitions: milliseconds held as doubles.
#pragma once

// Moves a time value by delta in place.
inline void ShiftTime(double& time, double delta) { time += delta; }
