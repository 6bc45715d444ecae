// Hand-offs happen once for each batch of rows in the windows, or each row,
// some thousands a second: workers spin a while for the next hand-off (the
// main thread's reads and writes between two are short) and then sleep.
// Workers the load leaves no processor for are set aside until it does.
#include "driver/stage_pool.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

#include "base/fast_paths.h"
#include "base/quiet_thread.h"
#include "base/note.h"
#include "driver/stage_policy.h"

namespace {

// How long a waiting worker spins before it sleeps: longer than the reads,
// writes and single rows between two hand-offs, far shorter than a batch's
// life.
constexpr std::chrono::microseconds SPIN_TIME{200};

// Parts a thread of a hand-off, and the fewest items a part holds.
constexpr uint32_t PARTS_EACH = 4;
constexpr uint32_t SMALLEST_PART = 1024;
// Spins of the calling thread, waiting for the last parts, before it yields.
constexpr uint32_t YIELD_AFTER = 4096;

// A worker runs the stages alone, a few hundred bytes of stack deep; the
// sanitizers' frames are larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t WORKER_STACK = size_t{1} << 20;
#else
constexpr size_t WORKER_STACK = size_t{256} << 10;
#endif
// Under an address-space or data limit, what the run may still take after
// its workers start (the decoded rows of a batch, at most 64 rows of 21845
// pixels and their opacities, 5.6 MB, and the files' buffers): a worker is
// made only while its stack leaves that much under the limit.
constexpr size_t HEADROOM = size_t{8} << 20;

// The load is read again at these hand-offs (8, 16, 32, ...): the same
// ones in every run of the same rows, and ever fewer as a run goes on.
bool readsLoadAt(uint32_t handOff) { return handOff >= 8 && (handOff & (handOff - 1)) == 0; }

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool memoryLimited() {
  rlimit limit;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA})
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  return false;
}

// Whether a worker's stack and the headroom after it can be had now.
bool roomForWorker() {
  const size_t size = WORKER_STACK + HEADROOM;
  void* probe = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, size);
  return true;
}

// The threads PAVOLA_STAGE_THREADS asks for, 0 where it is not set; a
// value that is no count is said and left aside.
unsigned threadsAsked() {
  const char* asked = std::getenv(STAGE_THREADS_VARIABLE);
  if (asked == nullptr) return 0;
  const unsigned threads = parseStageThreads(asked);
  if (threads == 0)
    printNote("%s=%s is not a number of threads from 1 up: the processors' load decides",
              STAGE_THREADS_VARIABLE, asked);
  return threads;
}

}  // namespace

void StagePool::start(unsigned most) {
  if (!PAVOLA_FAST_PATHS || room != 0) return;
  stopping = false;
  limitedMemory = memoryLimited();
  if (const unsigned asked = threadsAsked(); asked != 0) {
    room = asked - 1 < most ? asked - 1 : most;
    workers.reserve(room);
    setTaking(room);
    return;
  }
  // Threads on processors that other work keeps busy would wait for them,
  // and every hand-off with them: the workers go to the processors left
  // idle, as far as this process may use them. At the start only the
  // machine's running tasks are known; the hand-offs after that see the
  // load on this process's own processors.
  following = load.open();
  const ProcessorCounts& counts = load.atStart();
  room = counts.usable - 1 < most ? counts.usable - 1 : most;
  workers.reserve(room);
  setTaking(stageWorkers(counts, room));
  if (room == 0) {
    following = false;
    load.close();
  }
}

void StagePool::stop() {
  if (!workers.empty()) {
    stopping = true;
    {
      std::lock_guard<std::mutex> hold(sleepLock);
      generation.fetch_add(1, std::memory_order_release);
    }
    wake.notify_all();
    takeAgain.notify_all();
    for (Worker& worker : workers) pthread_join(worker.thread, nullptr);
    workers.clear();
  }
  room = 0;
  taking = 0;
  following = false;
  handOffs = 0;
  load.close();
}

// Makes workers up to `wanted` where they can be had, and lets [0, wanted)
// take part.
void StagePool::setTaking(unsigned wanted) {
  if (wanted > room) wanted = room;
  while (workers.size() < wanted && addWorker()) {
  }
  if (wanted > workers.size()) wanted = static_cast<unsigned>(workers.size());
  const unsigned was = taking.load(std::memory_order_relaxed);
  if (wanted == was) return;
  {
    std::lock_guard<std::mutex> hold(sleepLock);
    taking.store(wanted);
  }
  if (wanted > was) takeAgain.notify_all();
}

// A worker with a small stack; false where none can be made (a process
// limit) or its memory would leave the run too little: the run goes on
// with the workers it has.
bool StagePool::addWorker() {
  if (limitedMemory && !roomForWorker()) return false;
  const unsigned index = static_cast<unsigned>(workers.size());
  workers.push_back(Worker{this, index, generation.load(std::memory_order_relaxed), {}});
  Worker& worker = workers.back();
  const bool made = startQuietThread(&worker.thread, WORKER_STACK, workerMain, &worker);
  if (!made) workers.pop_back();
  return made;
}

void StagePool::followLoad() {
  if (!readsLoadAt(++handOffs)) return;
  ProcessorCounts counts;
  if (load.measure(&counts)) setTaking(stageWorkers(counts, room));
}

void StagePool::share(uint32_t items, Job job, void* context) {
  begin(items, job, context);
  finish();
}

void StagePool::begin(uint32_t items, Job job, void* context) {
  currentJob = job;
  currentContext = context;
  currentItems = items;
  offered = false;
  if (following) followLoad();
  const unsigned helpers = taking.load(std::memory_order_relaxed);
  if (helpers == 0 || items == 0) return;
  const uint32_t wanted = (helpers + 1) * PARTS_EACH;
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
  offered = true;
  if (sleeping.load() != 0) {
    { std::lock_guard<std::mutex> hold(sleepLock); }
    wake.notify_all();
  }
}

void StagePool::finish() {
  if (!offered) {
    if (currentJob != nullptr) currentJob(currentContext, 0, currentItems);
    currentJob = nullptr;
    currentItems = 0;
    return;
  }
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
  offered = false;
  currentJob = nullptr;
  currentItems = 0;
}

// Takes the next part of hand-off `handOffGeneration` and does it; false
// when that hand-off has no part left to take.
bool StagePool::takePart(uint32_t handOffGeneration) {
  uint64_t seen = offer.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t parts = static_cast<uint32_t>(seen >> 16) & 0xFFFF;
    const uint32_t next = static_cast<uint32_t>(seen) & 0xFFFF;
    if (static_cast<uint32_t>(seen >> 32) != handOffGeneration || next >= parts) return false;
    if (offer.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) break;
  }
  // The hand-off stays as it is until this part is done.
  const uint32_t first = (static_cast<uint32_t>(seen) & 0xFFFF) * partSize;
  const uint32_t left = currentItems - first;
  currentJob(currentContext, first, left < partSize ? left : partSize);
  partsLeft.fetch_sub(1, std::memory_order_release);
  return true;
}

void* StagePool::workerMain(void* worker) {
  Worker& self = *static_cast<Worker*>(worker);
  self.pool->work(self);
  return nullptr;
}

void StagePool::work(Worker& self) {
  uint32_t seen = self.seen;
  for (;;) {
    if (self.index >= taking.load(std::memory_order_acquire)) {
      // Set aside: no hand-off wakes it until the load leaves it a processor.
      std::unique_lock<std::mutex> hold(sleepLock);
      takeAgain.wait(hold, [&] { return stopping.load() || self.index < taking.load(); });
      if (stopping.load()) return;
      seen = generation.load(std::memory_order_acquire);
      continue;
    }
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
    if (self.index >= taking.load(std::memory_order_relaxed)) continue;
    while (takePart(now)) {
    }
  }
}
