// StagePool: worker threads, started once before the rows, that share the
// colour stages of a run of rows held in the file windows. The run's pixels
// are cut into a few contiguous parts a thread, taken in turn by whichever
// thread is free, so that one held up by the machine's other work does not
// hold up the run. The plain build has no threads.
#ifndef PAVOLA_DRIVER_STAGE_POOL_H_
#define PAVOLA_DRIVER_STAGE_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class StagePool {
 public:
  // Items [first, first + count) of the current run.
  using Job = void (*)(void* context, uint32_t first, uint32_t count);

  StagePool() = default;
  ~StagePool() { stop(); }
  StagePool(const StagePool&) = delete;
  StagePool& operator=(const StagePool&) = delete;

  // Starts a worker for each processor this process may use beyond the
  // first, at most `most`; none where there is one, or in the plain build.
  void start(unsigned most);
  void stop();
  unsigned threads() const { return static_cast<unsigned>(workers.size()) + 1; }

  // job over items [0, items), split into contiguous parts that the
  // calling thread and the workers take; returns when every part is done.
  void run(uint32_t items, Job job, void* context);
  // run in two halves, so that the calling thread may do other work while
  // the workers start on the parts: begin offers them, finish takes the
  // parts left and returns when every part is done (without workers,
  // finish does the whole job). A begun run must be finished before the
  // next, and before anything the job reads or writes is touched.
  void begin(uint32_t items, Job job, void* context);
  void finish();

 private:
  void work();
  bool takePart(uint32_t runGeneration);

  std::vector<std::thread> workers;
  // The current run, set before its parts are offered.
  Job currentJob = nullptr;
  void* currentContext = nullptr;
  uint32_t currentItems = 0;
  uint32_t partSize = 0;
  // The run's generation (high 32 bits), its number of parts (16) and the
  // next part to take (low 16), in one word: a thread late for a run
  // takes nothing of the next one.
  std::atomic<uint64_t> offer{0};
  std::atomic<uint32_t> partsLeft{0};     // parts of the current run not yet done
  std::atomic<uint32_t> generation{0};  // one step for each run, and at stop
  std::atomic<bool> stopping{false};
  std::mutex sleepLock;  // for workers that stopped spinning
  std::condition_variable wake;
  std::atomic<uint32_t> sleeping{0};
};

#endif  // PAVOLA_DRIVER_STAGE_POOL_H_
