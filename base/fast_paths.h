// The build's shape, set by cmake/program_shape.cmake: PAVOLA_FAST_PATHS is 1
// where the fast paths are built beside the plain ones, 0 in the plain build
// (-DPAVOLA_PLAIN=ON), which keeps only the plain ones; PAVOLA_WINDOW_SIZE is
// the bytes of a file's window.
#ifndef PAVOLA_BASE_FAST_PATHS_H_
#define PAVOLA_BASE_FAST_PATHS_H_

#if !defined(PAVOLA_FAST_PATHS) || !defined(PAVOLA_WINDOW_SIZE)
#error "PAVOLA_FAST_PATHS and PAVOLA_WINDOW_SIZE come from cmake/program_shape.cmake"
#endif

#endif  // PAVOLA_BASE_FAST_PATHS_H_
