// StagePool: worker threads, started once before the rows, that share the
// colour stages of a run of rows held in the file windows. Each takes one
// contiguous part of the run's pixels; the plain build has no threads.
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

  // job over items [0, items), split into contiguous parts, the calling
  // thread taking the first; returns when every part is done.
  void run(uint32_t items, Job job, void* context);

 private:
  void work(unsigned index);
  void part(unsigned index, uint32_t& first, uint32_t& count) const;

  std::vector<std::thread> workers;
  Job currentJob = nullptr;
  void* currentContext = nullptr;
  uint32_t currentItems = 0;
  std::atomic<uint32_t> generation{0};  // one step for each run, and at stop
  std::atomic<uint32_t> unfinished{0};  // workers still on the current run
  std::atomic<bool> stopping{false};
  std::mutex sleepLock;  // for workers that stopped spinning
  std::condition_variable wake;
  std::atomic<uint32_t> sleeping{0};
};

#endif  // PAVOLA_DRIVER_STAGE_POOL_H_
