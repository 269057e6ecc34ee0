/*
 * Reads milliseconds from a replaceable source held in an atomic function pointer.
 */
#include "core/SteadyClock.h"

#include <atomic>
#include <chrono>

namespace {
double SystemSteadyMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::atomic<TSteadySource> SteadySource{&SystemSteadyMs};
}  // namespace

double SteadyMs() { return SteadySource.load(std::memory_order_relaxed)(); }

TSteadySource SetSteadySource(TSteadySource source) {
  // Null restores the steady_clock source; the previous source is returned so that it can be put
  // back later.
  return SteadySource.exchange(source ? source : &SystemSteadyMs);
}
