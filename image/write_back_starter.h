// WriteBackStarter: starts the disk on the ranges of a file just written,
// from a thread of its own, so that the writer goes on at once and the sync
// at close finds little left to write. A hint only: a range it never starts
// is written by the sync all the same.
#ifndef PAVOLA_IMAGE_WRITE_BACK_STARTER_H_
#define PAVOLA_IMAGE_WRITE_BACK_STARTER_H_

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

class WriteBackStarter {
 public:
  WriteBackStarter() = default;
  ~WriteBackStarter() { stop(); }
  WriteBackStarter(const WriteBackStarter&) = delete;
  WriteBackStarter& operator=(const WriteBackStarter&) = delete;

  // Bytes [at, at + count) of `descriptor` were written: the thread, made
  // at the first range, starts the disk on them. A range that continues
  // the one not yet started joins it. False where there is no thread (the
  // caller then starts the disk itself): the process may use one
  // processor only (the thread would take the writer's turns), or none
  // could be made.
  bool post(int descriptor, int64_t at, int64_t count);
  // Ends the thread once the range in hand is started; the descriptor may
  // then be synced and closed.
  void stop();

 private:
  static void* threadMain(void* self);
  void run();

  std::mutex lock;
  std::condition_variable posted;
  pthread_t thread{};
  bool running = false;
  bool failed = false;  // no thread: post refuses every range
  bool stopping = false;
  int descriptor = -1;
  int64_t from = 0, to = 0;  // the range not yet started; empty when equal
};

#endif  // PAVOLA_IMAGE_WRITE_BACK_STARTER_H_
