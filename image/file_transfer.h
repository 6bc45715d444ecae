// Transfers between a buffer and a file at a position, each as one whole:
// interrupted calls and short counts are carried on until the bytes are
// moved, the end of the file is met or the kernel reports an error. Also
// the file's lock, and the syncs that put a file and its name on disk.
#ifndef PAVOLA_IMAGE_FILE_TRANSFER_H_
#define PAVOLA_IMAGE_FILE_TRANSFER_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// open(2) of an existing file with `flags` (O_RDONLY or O_RDWR) that does
// not wait for a named pipe's writer; -1 on failure.
int openExisting(const char* path, int flags);

// The bytes read from `at` on (fewer only at the end of the file), or -1
// when a read failed (errno tells why).
ssize_t readFully(int fd, uint8_t* buffer, size_t count, off_t at);

// The number of bytes stored from `at` on, short when a write fails.
size_t writeStored(int fd, const uint8_t* buffer, size_t count, off_t at);

inline bool writeFully(int fd, const uint8_t* buffer, size_t count, off_t at) {
  return writeStored(fd, buffer, count, at) == count;
}

// Waits until no other run holds a record lock on the file, then holds an
// exclusive one; true also where the file system has no record locks.
// `whileWaiting`, when given, is called once the lock has been held by
// another for a second, before the wait goes on.
bool lockExclusively(int fd, const std::function<void()>& whileWaiting = {});

// fsync(2): the file's bytes on disk. True also for a file that takes no
// sync (a device such as /dev/null).
bool syncFile(int fd);

// The directory that holds `path`, opened for its sync (and its lock), or
// -1 with errno set.
int openDirectoryOf(const std::string& path);

#endif  // PAVOLA_IMAGE_FILE_TRANSFER_H_
