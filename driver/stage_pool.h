// StagePool: worker threads that share the colour stages of a batch of rows
// held in the file windows. The batch's pixels are cut into a few
// contiguous parts a thread, taken in turn by whichever thread is free, so
// that one held up by the machine's other work does not hold up the batch.
// How many workers take part follows what this process's processors are
// doing (stage_policy, processor_load), or PAVOLA_STAGE_THREADS; the plain
// build has no threads.
#ifndef PAVOLA_DRIVER_STAGE_POOL_H_
#define PAVOLA_DRIVER_STAGE_POOL_H_

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "driver/processor_load.h"

class StagePool {
 public:
  // Items [first, first + count) of the current hand-off.
  using Job = void (*)(void* context, uint32_t first, uint32_t count);

  StagePool() = default;
  ~StagePool() { stop(); }
  StagePool(const StagePool&) = delete;
  StagePool& operator=(const StagePool&) = delete;

  // Makes room for a worker for each processor this process may use
  // beyond the first, at most `most`, and starts those that the idle
  // processors take; PAVOLA_STAGE_THREADS sets the count instead. None in
  // the plain build.
  void start(unsigned most);
  void stop();
  // The threads that may share a hand-off, the calling one counted: fixed
  // from start to stop, however many the load lets take part.
  unsigned threads() const { return room + 1; }

  // job over items [0, items), split into contiguous parts that the
  // calling thread and the workers take; returns when every part is done.
  void share(uint32_t items, Job job, void* context);
  // share in two halves, so that the calling thread may do other work while
  // the workers start on the parts: begin offers them, finish takes the
  // parts left and returns when every part is done (without workers,
  // finish does the whole job). A begun hand-off must be finished before
  // the next, and before anything the job reads or writes is touched.
  void begin(uint32_t items, Job job, void* context);
  void finish();

  // The workers started, and those of them that take part now.
  unsigned started() const { return static_cast<unsigned>(workers.size()); }
  unsigned active() const { return taking.load(std::memory_order_relaxed); }
  // Makes workers up to `wanted` (at most the room for them) where they
  // can be had, and lets that many take part; the others are set aside.
  // The load decides this at its readings; the tests call it directly.
  void setTaking(unsigned wanted);

 private:
  struct Worker {
    StagePool* pool;
    unsigned index;
    uint32_t seen;  // the generation when it was made
    pthread_t thread;
  };
  static void* workerMain(void* worker);
  void work(Worker& self);
  bool takePart(uint32_t handOffGeneration);
  bool addWorker();
  void followLoad();

  std::vector<Worker> workers;      // reserved at start: a worker keeps its element
  unsigned room = 0;                // the most workers
  std::atomic<unsigned> taking{0};  // workers [0, taking) take part in hand-offs
  bool limitedMemory = false;       // an address-space or data limit is set
  // The processors' load, read at some hand-offs; closed when the count is set.
  ProcessorLoad load;
  bool following = false;
  uint32_t handOffs = 0;
  // The current hand-off, set before its parts are offered.
  Job currentJob = nullptr;
  void* currentContext = nullptr;
  uint32_t currentItems = 0;
  uint32_t partSize = 0;
  bool offered = false;  // its parts were offered to the workers
  // The hand-off's generation (high 32 bits), its number of parts (16) and
  // the next part to take (low 16), in one word: a thread late for a
  // hand-off takes nothing of the next one.
  std::atomic<uint64_t> offer{0};
  std::atomic<uint32_t> partsLeft{0};   // parts of the current hand-off not yet done
  std::atomic<uint32_t> generation{0};  // one step for each hand-off, and at stop
  std::atomic<bool> stopping{false};
  std::mutex sleepLock;  // for workers that stopped spinning, and those set aside
  std::condition_variable wake;
  std::condition_variable takeAgain;  // a worker set aside may take part again
  std::atomic<uint32_t> sleeping{0};
};

#endif  // PAVOLA_DRIVER_STAGE_POOL_H_
