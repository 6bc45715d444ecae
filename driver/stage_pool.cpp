// Hand-offs happen once for each run of rows in the windows, or each row,
// some thousands a second: workers spin a while for the next run (the main
// thread's reads and writes between two runs are short) and then sleep.
#include "driver/stage_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <system_error>

#include "image/fast_paths.h"

namespace {

// How long a waiting worker spins before it sleeps: longer than the reads,
// writes and single rows between two runs, far shorter than a run's life.
constexpr std::chrono::microseconds SPIN_TIME{1000};

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

unsigned usableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace

void StagePool::start(unsigned most) {
  if (!PAVOLA_FAST_PATHS || !workers.empty()) return;
  unsigned count = usableProcessors() - 1;
  if (count > most) count = most;
  stopping = false;
  // Signals go to the main thread, as in a run without workers: the
  // workers start with every signal blocked.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(&StagePool::work, this, i + 1);
  } catch (const std::system_error&) {
    // Fewer threads than asked for (a process limit): the parts adapt.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void StagePool::stop() {
  if (workers.empty()) return;
  stopping = true;
  {
    std::lock_guard<std::mutex> hold(sleepLock);
    generation.fetch_add(1, std::memory_order_release);
  }
  wake.notify_all();
  for (std::thread& t : workers) t.join();
  workers.clear();
}

void StagePool::part(unsigned index, uint32_t& first, uint32_t& count) const {
  const uint64_t n = threads();
  first = static_cast<uint32_t>(currentItems * uint64_t{index} / n);
  count = static_cast<uint32_t>(currentItems * uint64_t{index + 1} / n) - first;
}

void StagePool::run(uint32_t items, Job job, void* context) {
  if (workers.empty()) {
    job(context, 0, items);
    return;
  }
  currentJob = job;
  currentContext = context;
  currentItems = items;
  unfinished.store(static_cast<uint32_t>(workers.size()), std::memory_order_relaxed);
  // Both sides in sequential order: a worker that counts itself sleeping
  // then looks at the generation, so either it sees the new one or it is
  // seen here and woken.
  generation.fetch_add(1);
  if (sleeping.load() != 0) {
    { std::lock_guard<std::mutex> hold(sleepLock); }
    wake.notify_all();
  }
  uint32_t first, count;
  part(0, first, count);
  if (count != 0) job(context, first, count);
  while (unfinished.load(std::memory_order_acquire) != 0) spinPause();
}

void StagePool::work(unsigned index) {
  uint32_t seen = 0;
  for (;;) {
    uint32_t spins = 0;
    uint32_t now;
    auto until = std::chrono::steady_clock::time_point::max();
    while ((now = generation.load(std::memory_order_acquire)) == seen) {
      spinPause();
      if (++spins % 64 != 0) continue;
      const auto clock = std::chrono::steady_clock::now();
      if (until == std::chrono::steady_clock::time_point::max()) until = clock + SPIN_TIME;
      if (clock < until) continue;
      std::unique_lock<std::mutex> hold(sleepLock);
      sleeping.fetch_add(1);
      wake.wait(hold, [&] { return generation.load() != seen; });
      sleeping.fetch_sub(1);
    }
    seen = now;
    if (stopping.load(std::memory_order_acquire)) return;
    uint32_t first, count;
    part(index, first, count);
    if (count != 0) currentJob(currentContext, first, count);
    unfinished.fetch_sub(1, std::memory_order_acq_rel);
  }
}
