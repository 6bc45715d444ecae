#include <malloc.h>

#include "driver/run_driver.h"

int main(int argc, char** argv) {
  // The windows' memory comes from the heap and stays there until the
  // process ends: each munmap of one would flush the address space from
  // every processor the run has moved over, for nothing, just before exit.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  runPavola(argc, argv);
}
