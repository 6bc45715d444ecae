/*
 * One pending range, guarded by a mutex, passes from post() to a thread made on demand. The thread
 * takes it and starts the disk with the lock released, so a post meanwhile need not wait for that
 * call. After stop() has joined the thread, a later post() makes a new one.
 */
#include "image/write_back_starter.h"

#include <fcntl.h>
#include <sched.h>

#include "base/quiet_thread.h"

namespace {

// The thread calls into the kernel and holds nothing of its own.
constexpr size_t STACK = size_t{64} << 10;

}  // namespace

bool WriteBackStarter::post(int fd, int64_t at, int64_t count) {
  if (failed || count <= 0) return false;
  if (!running) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
      failed = true;
      return false;
    }
    // Left set by an earlier stop(), this would end the new thread at once.
    stopping = false;
    from = to = 0;
    running = startQuietThread(&thread, STACK, threadMain, this);
    if (!running) {
      failed = true;
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    // With 0 to 100 pending, 50 bytes at 100 make it 0 to 150.
    if (from != to && fd == descriptor && at == to) {
      to = at + count;  // the next range after it
    } else if (from != to && fd == descriptor && at + count == from) {
      from = at;  // the range before it, as a file written from its end
    } else {
      // A range apart from the pending one replaces it, dropping that hint.
      from = at;
      to = at + count;
    }
    descriptor = fd;
  }
  posted.notify_one();
  return true;
}

void WriteBackStarter::stop() {
  if (!running) return;
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  posted.notify_one();
  pthread_join(thread, nullptr);
  running = false;
}

void* WriteBackStarter::threadMain(void* self) {
  static_cast<WriteBackStarter*>(self)->run();
  return nullptr;
}

void WriteBackStarter::run() {
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    posted.wait(hold, [this] { return stopping || from != to; });
    // Tested first, so a range still pending at stop() is dropped.
    if (stopping) return;
    const int fd = descriptor;
    const int64_t at = from, count = to - from;
    // Emptied before unlocking, so that a range posted during the call is not joined to one
    // already taken.
    from = to;
    hold.unlock();
    sync_file_range(fd, at, count, SYNC_FILE_RANGE_WRITE);
    hold.lock();
  }
}
