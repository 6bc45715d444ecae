// PAVOLA_FAST_PATHS: 1 where the fast paths are built beside the plain ones,
// 0 in the plain build (-DPAVOLA_PLAIN=ON), which keeps only the plain ones.
#ifndef PAVOLA_IMAGE_FAST_PATHS_H_
#define PAVOLA_IMAGE_FAST_PATHS_H_

#ifndef PAVOLA_FAST_PATHS
#define PAVOLA_FAST_PATHS 1
#endif

#endif  // PAVOLA_IMAGE_FAST_PATHS_H_
