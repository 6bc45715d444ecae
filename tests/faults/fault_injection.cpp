// A preloaded library for the end-to-end tests: it makes chosen pread or
// pwrite calls on one file fail, come up short or be interrupted. Set by
// PAVOLA_FAULT_CALL (pread or pwrite), PAVOLA_FAULT_PATH (a part of the
// file's path), PAVOLA_FAULT_SKIP (calls let through first, 0), PAVOLA_FAULT_TIMES
// (calls faulted, 1; -1 for all) and PAVOLA_FAULT_KIND (EIO, EINTR, ENOSPC or short).
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t, off_t);
using WriteCall = ssize_t (*)(int, const void*, size_t, off_t);

std::atomic<long> matched{0};

const char* setting(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : otherwise;
}

bool onChosenFile(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  return std::strstr(path, setting("PAVOLA_FAULT_PATH", "")) != nullptr;
}

// 0: let the call through; else the errno to fail with, or -1 for short.
int faultFor(const char* call, int fd) {
  if (std::strcmp(setting("PAVOLA_FAULT_CALL", ""), call) != 0 || !onChosenFile(fd)) return 0;
  const long n = matched++;
  const long skip = std::atol(setting("PAVOLA_FAULT_SKIP", "0"));
  const long times = std::atol(setting("PAVOLA_FAULT_TIMES", "1"));
  if (n < skip || (times >= 0 && n >= skip + times)) return 0;
  const char* kind = setting("PAVOLA_FAULT_KIND", "EIO");
  if (std::strcmp(kind, "short") == 0) return -1;
  if (std::strcmp(kind, "EINTR") == 0) return EINTR;
  if (std::strcmp(kind, "ENOSPC") == 0) return ENOSPC;
  return EIO;
}

ssize_t faultyRead(int fd, void* buffer, size_t count, off_t at) {
  static ReadCall real = reinterpret_cast<ReadCall>(dlsym(RTLD_NEXT, "pread"));
  const int fault = faultFor("pread", fd);
  if (fault > 0) {
    errno = fault;
    return -1;
  }
  return real(fd, buffer, fault < 0 && count > 1 ? count / 2 : count, at);
}

ssize_t faultyWrite(int fd, const void* buffer, size_t count, off_t at) {
  static WriteCall real = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "pwrite"));
  const int fault = faultFor("pwrite", fd);
  if (fault > 0) {
    errno = fault;
    return -1;
  }
  return real(fd, buffer, fault < 0 && count > 1 ? count / 2 : count, at);
}

}  // namespace

extern "C" {
ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  return faultyRead(fd, buffer, count, at);
}
ssize_t pread64(int fd, void* buffer, size_t count, off_t at) {
  return faultyRead(fd, buffer, count, at);
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  return faultyWrite(fd, buffer, count, at);
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t at) {
  return faultyWrite(fd, buffer, count, at);
}
}
