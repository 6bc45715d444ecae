// The run: one straight pass from the command line to the exit code.
#ifndef PAVOLA_DRIVER_RUN_DRIVER_H_
#define PAVOLA_DRIVER_RUN_DRIVER_H_

// Never returns: exits 0 after a run or report, 1 after the help screens,
// 2 after a fatal error.
[[noreturn]] void runPavola(int argc, char** argv);

#endif  // PAVOLA_DRIVER_RUN_DRIVER_H_
