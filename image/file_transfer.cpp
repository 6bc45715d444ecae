/*
 * Moves bytes between a buffer and an open file, locks and syncs that file, and opens the
 * directory around it. Reads, writes, locks and syncs that a signal interrupts are tried again.
 * Positions are passed in with each transfer, so the descriptor's own offset is neither used nor
 * moved.
 */
#include "image/file_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// How often a lock held by another is tried again before the wait is told.
constexpr int LOCK_TRIES_BEFORE_NOTICE = 50;
constexpr long LOCK_TRY_PAUSE_NS = 20 * 1000 * 1000;  // 50 tries: a second

// File systems without record locks still let the file be modified.
bool noRecordLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

}  // namespace

int openExisting(const char* path, int flags) {
  // A named pipe without a writer would hold the open forever.
  int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK);
  // The flag is wanted for the open alone: left set, a later read of an empty pipe would fail with
  // EAGAIN instead of waiting.
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

ssize_t readFully(int fd, uint8_t* buffer, size_t count, off_t at) {
  size_t done = 0;
  while (done < count) {
    // With count 100 and a first read of 60, the next asks for 40 bytes at at + 60.
    ssize_t got = pread(fd, buffer + done, count - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

size_t writeStored(int fd, const uint8_t* buffer, size_t count, off_t at) {
  size_t done = 0;
  while (done < count) {
    ssize_t put = pwrite(fd, buffer + done, count - done, at + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

bool lockExclusively(int fd, const std::function<void()>& whileWaiting) {
  struct flock lock;
  // With l_start and l_len zero, the lock runs from the file's start to its end, however far it
  // grows.
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (whileWaiting) {
    for (int tries = 0; tries < LOCK_TRIES_BEFORE_NOTICE; ++tries) {
      if (fcntl(fd, F_SETLK, &lock) == 0) return true;
      if (errno == EINTR) continue;
      // EAGAIN and EACCES both mean that another process holds the lock; other errors end the
      // tries at once.
      if (errno != EAGAIN && errno != EACCES) return noRecordLocks(errno);
      const struct timespec pause = {0, LOCK_TRY_PAUSE_NS};
      nanosleep(&pause, nullptr);
    }
    whileWaiting();
  }
  for (;;) {
    if (fcntl(fd, F_SETLKW, &lock) == 0) return true;
    if (errno == EINTR) continue;
    return noRecordLocks(errno);
  }
}

bool syncFile(int fd) {
  for (;;) {
    if (fsync(fd) == 0) return true;
    if (errno == EINTR) continue;
    return errno == EINVAL || errno == EROFS || errno == ENOTSUP;
  }
}

int openDirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "pic.tga" gives ".", "/pic.tga" gives "/" and "art/pic.tga" gives "art".
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
