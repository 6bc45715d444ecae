// What the processors this process may use are doing, read from /proc/stat:
// at the first reading, the tasks of the whole machine that want a
// processor; between two readings, how long each of this process's
// processors lay idle, and this process's own time on them, so that what
// is left is other work's.
#ifndef PAVOLA_DRIVER_PROCESSOR_LOAD_H_
#define PAVOLA_DRIVER_PROCESSOR_LOAD_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "driver/stage_policy.h"

// The ticks of one processor since the machine started: those it lay idle
// (or waited for a transfer), and all of them (user, nice, system, idle,
// iowait, irq, softirq, steal).
struct ProcessorTimes {
  uint64_t idle;
  uint64_t total;
};

// One reading, for the processors of a set.
struct ProcessorSample {
  uint64_t wallNs = 0;  // the monotonic clock
  uint64_t ownNs = 0;   // this process's processor time, every thread's
  // The times of each processor of the set; idle is NOT_LISTED where
  // /proc/stat has no line for it (a processor taken offline).
  std::vector<ProcessorTimes> times;
  static constexpr uint64_t NOT_LISTED = ~uint64_t{0};
};

// The times of the processors numbered `cpus` from the text of /proc/stat,
// in that order, and its count of tasks that want a processor
// (procs_running, 0 where the text stops before it). False where no
// processor of the set is listed.
bool parseProcessorTimes(const char* text, size_t length, const std::vector<unsigned>& cpus,
                         std::vector<ProcessorTimes>* times, unsigned* running);

// The counts of the processors listed in both readings, over the time
// between them: each counts as idle for the share of its ticks it lay
// idle, and this process's own time, in the processors' ticks (which may
// run at another pace than the wall clock in a virtual machine), is no
// other work's; `usable` is passed on. False where that time is shorter
// than a tick, or some listed processor counted none, or none is listed.
bool countsBetween(const ProcessorSample& before, const ProcessorSample& after, uint64_t tickNs,
                   unsigned usable, ProcessorCounts* counts);

class ProcessorLoad {
 public:
  ProcessorLoad() = default;
  ~ProcessorLoad() { close(); }
  ProcessorLoad(const ProcessorLoad&) = delete;
  ProcessorLoad& operator=(const ProcessorLoad&) = delete;

  // Reads the processors this process may use and takes the first reading;
  // false where /proc/stat cannot be read (then atStart counts no load).
  bool open();
  void close();
  // The counts at the first reading: the machine's processors and the
  // tasks that want one now, besides this one.
  const ProcessorCounts& atStart() const { return start; }
  // A new reading; true, with the counts of this process's processors
  // since the last reading that gave counts, where that time is a tick
  // or more.
  bool measure(ProcessorCounts* counts);

 private:
  bool read(ProcessorSample* sample, unsigned* running);

  std::FILE* file = nullptr;
  std::vector<char> text;  // sized once, at the first reading
  std::vector<unsigned> cpus;
  ProcessorSample base, next;
  ProcessorCounts start{1, 0, 1};
  uint64_t tickNs = 10000000;
};

#endif  // PAVOLA_DRIVER_PROCESSOR_LOAD_H_
