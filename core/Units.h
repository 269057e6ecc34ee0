// Unit initialisation and finalisation, run explicitly in unit order by the
// program's main block (never by static constructors).
#pragma once

#include <initializer_list>
#include <span>

struct TUnit {
  const char* Name;
  void (*Init)();  // may be null
  void (*Done)();  // may be null
};

// Runs Init of every unit of every group, in order. FinalizeUnits runs Done
// of the initialised units in reverse order.
void InitializeUnits(std::initializer_list<std::span<const TUnit>> groups);
void FinalizeUnits();

// The units of the core library, in dependency order.
std::span<const TUnit> CoreUnits();
