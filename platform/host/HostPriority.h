// Process priority classes on Linux nice values.
#pragma once

#include <cstdint>

constexpr int32_t UnknownPriorityClass = 100;
// The nice value of a priority class relative to the process's nice value
// at start (normal); UnknownPriorityClass for other values.
int32_t NiceOfPriorityClass(uint32_t priorityClass);
// setpriority for the whole process; raising it usually needs privileges,
// so a refusal is an ordinary answer (false, last error set).
bool SetProcessPriorityClass(uint32_t priorityClass);

// Takes the process's nice value at start as normal.
void InitHostPriority();
