// Truncation toward zero of an extended (long double) value of 0 or more,
// as the colour arithmetic stores its results. The fast version avoids the
// x87 rounding-mode switch that a plain cast costs; both give the same value.
#ifndef PAVOLA_COLOR_EXTENDED_TRUNCATE_H_
#define PAVOLA_COLOR_EXTENDED_TRUNCATE_H_

#include <cstdint>

#include "base/fast_paths.h"
#include "base/cpu_support.h"

// The plain cast.
inline int32_t truncatePlain(long double v) { return static_cast<int32_t>(v); }

#if PAVOLA_FAST_PATHS
// With SSE3's fisttp, which truncates an extended value in one instruction,
// where the processor has it, else from the nearest double, at most one
// above the truncation, which an exact comparison takes back.
inline int32_t truncateFast(long double v) {
#if PAVOLA_X86_VECTORS
  if (hasSse3()) {
    int32_t truncated;
    asm("fisttpl %0" : "=m"(truncated) : "t"(v) : "st");
    return truncated;
  }
#endif
  int32_t i = static_cast<int32_t>(static_cast<double>(v));
  if (static_cast<long double>(i) > v) --i;
  return i;
}
#endif

inline int32_t truncateNonNegative(long double v) {
#if PAVOLA_FAST_PATHS
  return truncateFast(v);
#else
  return truncatePlain(v);
#endif
}

#endif  // PAVOLA_COLOR_EXTENDED_TRUNCATE_H_
