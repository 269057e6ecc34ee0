/*
 * Initialises the reference object and stores the starting time that GetTime returns.
 */
#include "show/container/kvQivTimings2.h"

void TTiming::Create(double value) {
  TRefObject::Create();
  Value = value;
}
