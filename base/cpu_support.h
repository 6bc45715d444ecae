// The one convention for the vector versions of the inner loops (the
// colour stages, the pixel decoder): a version for an instruction set is
// built where PAVOLA_X86_VECTORS is 1 (the fast paths, on x86-64 with GCC
// or Clang; SSE2 is there always), and taken at run time where has<Set>()
// says the processor offers the set. Elsewhere only the plain versions
// exist.
#ifndef PAVOLA_BASE_CPU_SUPPORT_H_
#define PAVOLA_BASE_CPU_SUPPORT_H_

#include "base/fast_paths.h"

#if PAVOLA_FAST_PATHS && defined(__GNUC__) && defined(__x86_64__)
#define PAVOLA_X86_VECTORS 1

#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif

struct ProcessorFeatures {
  bool sse3;  // fisttp, the truncation of an extended value
  bool ssse3;
  bool avx2;
  bool avx512bw;    // AVX-512 with byte elements and byte masks (F and BW)
  bool avx512vbmi;  // and with byte permutes across a whole vector (VBMI)
};

#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
// The C library has asked the processor (and the system, for the vector
// registers' state) before the program starts: its answers cost a load.
// The compiler's own way runs cpuid again at every start, about 45 us.
// (Clang's C++ takes no _Bool, which the header uses: it asks its own way.)
inline ProcessorFeatures askProcessor() {
  ProcessorFeatures has{};
  has.sse3 = CPU_FEATURE_ACTIVE(SSE3);
  has.ssse3 = CPU_FEATURE_ACTIVE(SSSE3);
  has.avx2 = CPU_FEATURE_ACTIVE(AVX2);
  has.avx512bw = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
  has.avx512vbmi = has.avx512bw && CPU_FEATURE_ACTIVE(AVX512_VBMI);
  return has;
}
#else
inline ProcessorFeatures askProcessor() {
  __builtin_cpu_init();
  ProcessorFeatures has{};
  has.sse3 = __builtin_cpu_supports("sse3") != 0;
  has.ssse3 = __builtin_cpu_supports("ssse3") != 0;
  has.avx2 = __builtin_cpu_supports("avx2") != 0;
  has.avx512bw = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  has.avx512vbmi = has.avx512bw && __builtin_cpu_supports("avx512vbmi") != 0;
  return has;
}
#endif

// Asked once, as the program starts and before any thread: a check in a
// loop is one load of the kept answer.
inline const ProcessorFeatures PROCESSOR_FEATURES = askProcessor();

inline bool hasSse3() { return PROCESSOR_FEATURES.sse3; }
inline bool hasSsse3() { return PROCESSOR_FEATURES.ssse3; }
inline bool hasAvx2() { return PROCESSOR_FEATURES.avx2; }
inline bool hasAvx512bw() { return PROCESSOR_FEATURES.avx512bw; }
inline bool hasAvx512vbmi() { return PROCESSOR_FEATURES.avx512vbmi; }
#endif

#endif  // PAVOLA_BASE_CPU_SUPPORT_H_
