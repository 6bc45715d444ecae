// How many worker threads share the colour stages: a pure function of what
// the processors are doing, and the count a user or a test may set instead
// (PAVOLA_STAGE_THREADS). Measuring the processors is processor_load's job,
// starting the workers stage_pool's.
#ifndef PAVOLA_DRIVER_STAGE_POLICY_H_
#define PAVOLA_DRIVER_STAGE_POLICY_H_

struct ProcessorCounts {
  unsigned online;  // the processors whose load `busy` counts
  unsigned busy;    // of those, how many other work keeps busy
  unsigned usable;  // the processors this process may run on
};

// Workers beside the calling thread: one for each processor left idle,
// as far as this process may use them, but the calling thread's own; at
// most `most`. A worker on a busy processor would hold up every hand-off
// it takes part in.
unsigned stageWorkers(const ProcessorCounts& counts, unsigned most);

// The environment variable that sets the threads, the calling one counted.
constexpr const char* STAGE_THREADS_VARIABLE = "PAVOLA_STAGE_THREADS";

// The threads `text` asks for: a decimal count from 1 up (blanks around it
// allowed); 0 where it is anything else. Counts past what an unsigned holds
// stand for the most.
unsigned parseStageThreads(const char* text);

#endif  // PAVOLA_DRIVER_STAGE_POLICY_H_
