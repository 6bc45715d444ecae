// Hand-offs happen once for each run of rows in the windows, or each row,
// some thousands a second: workers spin a while for the next run (the main
// thread's reads and writes between two runs are short) and then sleep.
#include "driver/stage_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/fast_paths.h"

namespace {

// How long a waiting worker spins before it sleeps: longer than the reads,
// writes and single rows between two runs, far shorter than a run's life.
constexpr std::chrono::microseconds SPIN_TIME{200};

// Parts a thread of a run, and the fewest items a part holds.
constexpr uint32_t PARTS_EACH = 4;
constexpr uint32_t SMALLEST_PART = 1024;
// Spins of the calling thread, waiting for the last parts, before it yields.
constexpr uint32_t YIELD_AFTER = 4096;

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Tasks that want a processor now, besides this one (the fourth field of
// /proc/loadavg counts them, this one too): a node that renders on every
// processor leaves none to share.
unsigned busyProcessors() {
  std::FILE* f = std::fopen("/proc/loadavg", "re");
  if (f == nullptr) return 0;
  double average[3];
  unsigned running = 0, tasks = 0;
  const int read = std::fscanf(f, "%lf %lf %lf %u/%u", &average[0], &average[1], &average[2],
                               &running, &tasks);
  std::fclose(f);
  return read == 5 && running > 1 ? running - 1 : 0;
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
  // Threads on processors that other work keeps busy would wait for them,
  // and the whole run with them: the workers go to the processors of the
  // machine left idle, as far as this process may use them.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned busy = busyProcessors();
  const unsigned idle = online > static_cast<long>(busy) ? static_cast<unsigned>(online) - busy : 1;
  unsigned count = usableProcessors() - 1;
  if (count > idle - 1) count = idle - 1;
  if (count > most) count = most;
  stopping = false;
  // Signals go to the main thread, as in a run without workers: the
  // workers start with every signal blocked.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(&StagePool::work, this);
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

void StagePool::run(uint32_t items, Job job, void* context) {
  begin(items, job, context);
  finish();
}

void StagePool::begin(uint32_t items, Job job, void* context) {
  currentJob = job;
  currentContext = context;
  currentItems = items;
  if (workers.empty() || items == 0) return;
  const uint32_t wanted = threads() * PARTS_EACH;
  partSize = (items + wanted - 1) / wanted;
  if (partSize < SMALLEST_PART) partSize = SMALLEST_PART;
  const uint32_t parts = (items + partSize - 1) / partSize;
  partsLeft.store(parts, std::memory_order_relaxed);
  const uint32_t now = generation.load(std::memory_order_relaxed) + 1;
  offer.store(uint64_t{now} << 32 | uint64_t{parts} << 16, std::memory_order_release);
  // Both sides in sequential order: a worker that counts itself sleeping
  // then looks at the generation, so either it sees the new one or it is
  // seen here and woken.
  generation.store(now);
  if (sleeping.load() != 0) {
    { std::lock_guard<std::mutex> hold(sleepLock); }
    wake.notify_all();
  }
}

void StagePool::finish() {
  if (workers.empty()) {
    if (currentJob != nullptr) currentJob(currentContext, 0, currentItems);
    currentJob = nullptr;
    return;
  }
  if (currentItems == 0) return;
  const uint32_t now = generation.load(std::memory_order_relaxed);
  while (takePart(now)) {
  }
  // A worker still on its part may have lost its processor: this one is
  // offered to it after a while.
  for (uint32_t spins = 0; partsLeft.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins < YIELD_AFTER)
      spinPause();
    else
      sched_yield();
  }
  currentItems = 0;
}

// Takes the next part of run `runGeneration` and does it; false when that
// run has no part left to take.
bool StagePool::takePart(uint32_t runGeneration) {
  uint64_t seen = offer.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t parts = static_cast<uint32_t>(seen >> 16) & 0xFFFF;
    const uint32_t next = static_cast<uint32_t>(seen) & 0xFFFF;
    if (static_cast<uint32_t>(seen >> 32) != runGeneration || next >= parts) return false;
    if (offer.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) break;
  }
  // The run stays as it is until this part is done.
  const uint32_t first = (static_cast<uint32_t>(seen) & 0xFFFF) * partSize;
  const uint32_t left = currentItems - first;
  currentJob(currentContext, first, left < partSize ? left : partSize);
  partsLeft.fetch_sub(1, std::memory_order_release);
  return true;
}

void StagePool::work() {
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
    while (takePart(now)) {
    }
  }
}
