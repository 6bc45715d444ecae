// Which vector instruction sets the processor offers, asked once and kept:
// the fast versions of the stages are built for them beside the plain
// ones and chosen at run time. Only the plain ones exist without them.
#ifndef PAVOLA_COLOR_CPU_SUPPORT_H_
#define PAVOLA_COLOR_CPU_SUPPORT_H_

#include "base/fast_paths.h"

#if PAVOLA_FAST_PATHS && defined(__GNUC__) && defined(__x86_64__)
#define PAVOLA_X86_VECTORS 1

// Inline, so that a check in a loop is one load of the kept answer.
inline bool hasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

inline bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// AVX-512 with byte elements and byte masks (F and BW).
inline bool hasAvx512bw() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  }();
  return has;
}

// AVX-512 with byte permutes across a whole vector (F, BW and VBMI).
inline bool hasAvx512vbmi() {
  static const bool has = [] {
    __builtin_cpu_init();
    return hasAvx512bw() && __builtin_cpu_supports("avx512vbmi") != 0;
  }();
  return has;
}
#endif

#endif  // PAVOLA_COLOR_CPU_SUPPORT_H_
