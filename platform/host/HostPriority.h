// Process priority classes on Linux nice values.
#pragma once

#include <cstdint>

constexpr int32_t UnknownPriorityClass = 100;
// The nice value of a priority class relative to the process's nice value
// at start (normal); UnknownPriorityClass for other values.
int32_t NiceOfPriorityClass(uint32_t priorityClass);
// The class's nice value for every thread of the process (Linux keeps one
// per thread), each thread moved by the same step so that the differences
// between threads stay. Raising usually needs privileges: a refusal is an
// ordinary answer (false, last error set) that leaves every thread as it was.
bool SetProcessPriorityClass(uint32_t priorityClass);
// The nice value of the process's class now (threads' priorities are set
// relative to it).
int CurrentClassNice();

// Takes the process's nice value at start as normal.
void InitHostPriority();
