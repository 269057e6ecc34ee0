// Not a reader: the probe of the fuzz script's time limit. An input that
// begins with "slow" takes a minute; the script must stop it and report
// it. The fuzz phase runs it only when named (RunFuzzScript test).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "slow", 4) == 0) std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
