#include "image/file_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int openExisting(const char* path, int flags) {
  // A named pipe without a writer would hold the open forever.
  int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

ssize_t readFully(int fd, uint8_t* buffer, size_t count, off_t at) {
  size_t done = 0;
  while (done < count) {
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

// Waits until no other run holds a lock on the file, then holds it.
bool lockExclusively(int fd) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, F_SETLKW, &lock) == 0) return true;
    if (errno == EINTR) continue;
    // File systems without record locks still let the file be modified.
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
  }
}
