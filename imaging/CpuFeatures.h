// What the processor offers the pixel kernels: on x86 (OSTREL_X86) SSE2
// always, with its intrinsics; the later extensions are asked for once at
// run time.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define OSTREL_X86 1
#include <immintrin.h>

inline bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif
