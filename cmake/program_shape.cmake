# The build's shape, for the program and the fuzz targets alike: with
# PAVOLA_PLAIN the plain paths alone and the 32760-byte window; otherwise
# the fast paths beside them and a 256 KB window. The one place the window
# size is set; the tests read it from PAVOLA_WINDOW_SIZE.
option(PAVOLA_PLAIN "Build without the fast paths" OFF)
if(PAVOLA_PLAIN)
  set(PAVOLA_FAST_PATHS 0)
  set(PAVOLA_WINDOW_SIZE 32760)
else()
  set(PAVOLA_FAST_PATHS 1)
  set(PAVOLA_WINDOW_SIZE 262144)
endif()
set(PAVOLA_SHAPE_DEFINITIONS
  PAVOLA_FAST_PATHS=${PAVOLA_FAST_PATHS} PAVOLA_WINDOW_SIZE=${PAVOLA_WINDOW_SIZE})
