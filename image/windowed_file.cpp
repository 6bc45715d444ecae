#include "image/windowed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Positions are signed 32-bit, and so is the end of a window, one past its
// last byte: bytes from INT32_MAX on cannot be reached.
constexpr int64_t POSITION_LIMIT = INT32_MAX;

// A new file's window memory: room for eight windows, so that with rows of
// 8000 pixels the window moves back to its start only every six or seven
// write-backs.
constexpr size_t APPEND_MEMORY = 8 * static_cast<size_t>(WindowedFile::windowSize);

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

// The number of bytes stored from `at` on, short when a write fails.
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

bool writeFully(int fd, const uint8_t* buffer, size_t count, off_t at) {
  return writeStored(fd, buffer, count, at) == count;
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

// Room left in a 255-byte file name for "." and ".pavola-XXXXXX".
constexpr size_t MAX_TEMPORARY_BASE = 200;

// The path a chain of symbolic links leads to, whether or not the last one
// names a file that exists; `path` itself when it is no link.
std::string followLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    char target[PATH_MAX];
    ssize_t length = readlink(at.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return at;
    std::string next(target, static_cast<size_t>(length));
    size_t slash = at.find_last_of('/');
    at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
  }
  return at;
}

// The temporary being written, for a signal that ends the run before it
// could be removed; `pendingSet` tells when the name is complete.
char pendingTemporary[PATH_MAX + 32];
volatile sig_atomic_t pendingSet = 0;

void removePendingTemporary(int signal) {
  if (pendingSet) unlink(pendingTemporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

void endingSignals(sigset_t* set) {
  sigemptyset(set);
  for (int signal : ENDING_SIGNALS) sigaddset(set, signal);
}

// Signals that end a run by default (an interrupt, a closed pipe) remove
// the temporary first; signals the caller ignores stay ignored.
void watchEndingSignals() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  for (int signal : ENDING_SIGNALS) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction removing;
    std::memset(&removing, 0, sizeof removing);
    removing.sa_handler = removePendingTemporary;
    sigemptyset(&removing.sa_mask);
    sigaction(signal, &removing, nullptr);
  }
}

void setPendingTemporary(const std::string& path) {
  pendingSet = 0;
  if (path.size() >= sizeof pendingTemporary) return;
  std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
  pendingSet = 1;
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

int openExisting(const char* path, int flags) {
  // A named pipe without a writer would hold the open forever.
  int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

WindowedFile::~WindowedFile() { close(); }

bool WindowedFile::open(const char* path, OpenMode mode) {
  if (isOpen()) close();
  failedWrite = false;
  replaceAtClose = true;
  appeared = false;
  created = mode == OpenMode::create;
  readOnly = mode == OpenMode::readOnly;
  if (created) {
    if (!openCreate(path)) return false;
  } else {
    handle = openExisting(path, mode == OpenMode::readOnly ? O_RDONLY : O_RDWR);
    if (handle < 0) {
      handle = -1;
      return false;
    }
    struct stat info;
    bool usable = fstat(handle, &info) == 0 && !S_ISDIR(info.st_mode);
    if (usable && mode == OpenMode::readWrite) usable = lockExclusively(handle);
    if (!usable) {
      ::close(handle);
      handle = -1;
      return false;
    }
  }
  memorySize = created ? APPEND_MEMORY : windowSize;
  memory.reset(new (std::nothrow) uint8_t[memorySize]);
  window = memory.get();
  if (!window) {
    abandon();
    return false;
  }
  off_t size = lseek(handle, 0, SEEK_END);
  // The length is a signed 32-bit number, as every position is.
  fileLength = static_cast<int32_t>(static_cast<uint32_t>(size < 0 ? 0 : size));
  storedLength = size < 0 ? 0 : size;
  position = 0;
  windowStart = windowEnd = -1;
  dirty = false;
  return true;
}

// A new file is written to a temporary beside the target and renamed over
// it at close, so that a run that fails leaves any earlier file untouched.
// Only where that is not allowed (a directory we may not write) or not
// possible (a device) is the target itself created or truncated: any other
// failure (a full disk) leaves the target alone and fails.
bool WindowedFile::openCreate(const char* path) {
  // Follow a symbolic link, also one to a file not made yet: the file it
  // names is replaced or made, the link stays.
  targetPath = followLinks(path);
  temporaryPath.clear();
  struct stat target;
  bool present = stat(targetPath.c_str(), &target) == 0;
  if (!present || S_ISREG(target.st_mode)) {
    size_t slash = targetPath.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : targetPath.substr(0, slash);
    std::string base = targetPath.substr(slash == std::string::npos ? 0 : slash + 1);
    // The temporary's name must fit where the target's just does.
    std::string pattern = directory + "/." + base.substr(0, MAX_TEMPORARY_BASE) + ".pavola-XXXXXX";
    // The temporary is named for the signal handlers before a signal can
    // end the run with it in place.
    watchEndingSignals();
    sigset_t ending, before;
    endingSignals(&ending);
    sigprocmask(SIG_BLOCK, &ending, &before);
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) setPendingTemporary(pattern);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd >= 0) {
      mode_t mode = present ? (target.st_mode & 07777) : (0666 & ~currentUmask());
      if (present) (void)!fchown(fd, target.st_uid, target.st_gid);
      fchmod(fd, mode);
      handle = fd;
      temporaryPath = pattern;
      return true;
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
  }
  handle = ::open(targetPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (handle < 0) {
    handle = -1;
    return false;
  }
  return true;
}

bool WindowedFile::loadWindow() {
  if (!isOpen()) return false;
  if (windowLoaded() && windowStart <= position && position < windowEnd)
    return true;
  if (!flush()) return false;
  if (position < 0 || position >= POSITION_LIMIT) {
    windowStart = windowEnd = -1;
    return false;
  }
  windowStart = position;
  window = memory.get();
  // The bytes past what the read fills are never looked at before a write
  // covers them or zeroes them as a gap (see write), so the window is not
  // cleared here.
  int64_t room = POSITION_LIMIT - position;
  size_t want = room < windowSize ? static_cast<size_t>(room) : windowSize;
  // Nothing lies past the end of a file only this run writes: a new
  // picture's rows are read there before they are first written.
  bool pastOwnEnd = created && position >= storedLength;
  ssize_t got = pastOwnEnd ? 0 : readFully(handle, window, want, position);
  if (got < 0) {
    windowStart = windowEnd = -1;
    return false;
  }
  windowEnd = static_cast<int32_t>(windowStart + got);
  return true;
}

// A read just past the window's end in a file only this run writes, where
// nothing is stored yet: moving the window there would find nothing, so
// the window stays, and the next rows fill it up before it is written.
bool WindowedFile::nothingToRead() const {
  return created && windowLoaded() && windowEnd <= position &&
         position < static_cast<int64_t>(windowStart) + windowSize && position >= storedLength;
}

// A long read of a file opened readOnly that lies wholly inside the length
// it had at open succeeds through the window as well, with the same bytes:
// the kept part is read straight into place instead (a file that shrank
// meanwhile comes up short there and is read through the window).
bool WindowedFile::readsPastWindow(uint16_t count, uint16_t keepCount) const {
  // Below about this, one more system call costs more than copying the
  // bytes out of the window.
  constexpr uint16_t LONG_READ = 16384;
  const int64_t end = static_cast<int64_t>(position) + count;
  return readOnly && keepCount >= LONG_READ && position >= 0 && end <= storedLength &&
         end <= POSITION_LIMIT;
}

bool WindowedFile::flush() {
  if (!dirty) return true;
  dirty = false;
  bool written = writeFully(handle, window, static_cast<size_t>(windowEnd - windowStart),
                            windowStart);
  if (!written) failedWrite = true;
  // A short write may still have stored some bytes: only then is the end unknown.
  if (!written) created = false;
  if (written && windowEnd > storedLength) storedLength = windowEnd;
  return written;
}

bool WindowedFile::read(void* buffer, uint16_t count) {
  return readPart(buffer, count, 0, count);
}

bool WindowedFile::readPart(void* buffer, uint16_t count, uint16_t keepFrom,
                            uint16_t keepCount) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const size_t keepEnd = static_cast<size_t>(keepFrom) + keepCount;
  if (readsPastWindow(count, keepCount) &&
      readFully(handle, out, keepCount, static_cast<off_t>(position) + keepFrom) ==
          static_cast<ssize_t>(keepCount)) {
    position = static_cast<int32_t>(position + static_cast<int64_t>(count));
    return true;
  }
  size_t done = 0;
  while (done < count) {
    if (nothingToRead()) return false;
    if (!loadWindow() || windowEnd == windowStart) return false;
    size_t run = static_cast<size_t>(windowEnd - position);
    if (run > count - done) run = count - done;
    const size_t from = done > keepFrom ? done : keepFrom;
    const size_t to = done + run < keepEnd ? done + run : keepEnd;
    if (from < to)
      std::memcpy(out + (from - keepFrom), window + (position - windowStart) + (from - done),
                  to - from);
    done += run;
    position = static_cast<int32_t>(position + static_cast<int64_t>(run));
  }
  return true;
}

// The window from `failedStart` on, whose bytes are in place, stays
// loaded and clean after its write-back failed, the position at its end.
void WindowedFile::keepFailingWindow(int32_t failedStart) {
  if (failedStart > storedLength) storedLength = failedStart;
  windowStart = failedStart;
  windowEnd = position = failedStart + windowSize;
  if (fileLength < windowEnd) fileLength = windowEnd;
  dirty = false;
  failedWrite = true;
  created = false;
}

bool WindowedFile::write(const void* buffer, uint16_t count) {
  // Once a write-back was lost the file takes no more writes: a row read
  // since may hold zeros where a load failed with it, and those must not
  // be stored over the file's own bytes.
  if (failedWrite) return false;
  if (count == 0) return true;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  // An append to a new file goes where writeAppended writes back the windows
  // it fills in one call.
  if (uint8_t* place = appendSpace(count)) {
    std::memcpy(place, in, count);
    return writeAppended(count);
  }
  size_t left = count;
  while (left > 0) {
    bool loaded = windowLoaded();
    int64_t capacityEnd = static_cast<int64_t>(windowStart) + windowSize;
    if (loaded && capacityEnd > POSITION_LIMIT) capacityEnd = POSITION_LIMIT;
    // A position inside the window's capacity grows the window over it;
    // any other position loads a window that starts there.
    if (!(loaded && windowStart <= position && position < capacityEnd)) {
      if (!loadWindow()) return false;
      capacityEnd = static_cast<int64_t>(windowStart) + windowSize;
      if (capacityEnd > POSITION_LIMIT) capacityEnd = POSITION_LIMIT;
    }
    size_t run = static_cast<size_t>(capacityEnd - position);
    if (run > left) run = left;
    // Bytes skipped past the window's end are written as zeros.
    if (position > windowEnd)
      std::memset(window + (windowEnd - windowStart), 0,
                  static_cast<size_t>(position - windowEnd));
    std::memcpy(window + (position - windowStart), in, run);
    int32_t runEnd = static_cast<int32_t>(position + static_cast<int64_t>(run));
    if (windowEnd < runEnd) windowEnd = runEnd;
    if (fileLength < windowEnd) fileLength = windowEnd;
    dirty = true;
    in += run;
    left -= run;
    position = runEnd;
  }
  return true;
}

uint8_t* WindowedFile::appendSpace(uint16_t count) {
  const int64_t end = static_cast<int64_t>(position) + count;
  if (!nothingToRead() || position != windowEnd || end + windowSize >= POSITION_LIMIT)
    return nullptr;
  // The window at its place must still leave room for the bytes and for
  // a whole window after them.
  const size_t used = static_cast<size_t>(window - memory.get());
  const size_t need = static_cast<size_t>(end - windowStart) + windowSize;
  if (used + need > memorySize) {
    std::memmove(memory.get(), window, static_cast<size_t>(windowEnd - windowStart));
    window = memory.get();
  }
  return window + (position - windowStart);
}

// An append that runs past the window's capacity writes back the window
// and every window it fills, in one call (the same bytes and offsets as
// window by window), and the window goes on from the first byte not
// written back. A failure leaves the window that failed loaded and clean,
// the position at its end, as its own write-back would.
bool WindowedFile::writeAppended(uint16_t count) {
  if (count == 0) return true;
  const int64_t end = static_cast<int64_t>(position) + count;
  if (end <= static_cast<int64_t>(windowStart) + windowSize) {
    windowEnd = position = static_cast<int32_t>(end);
    if (fileLength < windowEnd) fileLength = windowEnd;
    dirty = true;
    return true;
  }
  const int64_t filled = (end - 1 - windowStart) / windowSize;
  const int64_t through = windowStart + filled * windowSize;
  const size_t length = static_cast<size_t>(through - windowStart);
  const size_t stored = writeStored(handle, window, length, windowStart);
  if (stored < length) {
    const int64_t failing = static_cast<int64_t>(stored) / windowSize;
    window += failing * windowSize;
    keepFailingWindow(static_cast<int32_t>(windowStart + failing * windowSize));
    return false;
  }
  if (through > storedLength) storedLength = through;
  if (fileLength < end) fileLength = static_cast<int32_t>(end);
  position = static_cast<int32_t>(end);
  if (through == end) {
    // Nothing is left over: no window, as after write().
    windowStart = windowEnd = -1;
    dirty = false;
    return true;
  }
  window += length;
  windowStart = static_cast<int32_t>(through);
  windowEnd = position;
  dirty = true;
  return true;
}

// Another run may have made the target since this one began: without
// leave to replace, the file found there is kept.
bool WindowedFile::moveIntoPlace() {
  const char* from = temporaryPath.c_str();
  const char* to = targetPath.c_str();
  if (replaceAtClose) return rename(from, to) == 0;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // File systems without the exclusive rename: a hard link is exclusive too.
    if (link(from, to) == 0) {
      unlink(from);
      return true;
    }
    if (errno == EPERM || errno == EOPNOTSUPP) return rename(from, to) == 0;
  }
  appeared = errno == EEXIST;
  return false;
}

void WindowedFile::release() {
  if (!temporaryPath.empty()) pendingSet = 0;
  memory.reset();
  window = nullptr;
  windowStart = windowEnd = -1;
  handle = -1;
  temporaryPath.clear();
}

bool WindowedFile::close() {
  if (!isOpen()) return true;
  flush();
  bool stored = !failedWrite;
  // A picture that is replaced must not be lost to a crash: the rename may
  // reach the disk only after the bytes it puts in place (new pictures need
  // no such wait; a crash cannot cost them an earlier one).
  struct stat earlier;
  if (stored && !temporaryPath.empty() && stat(targetPath.c_str(), &earlier) == 0 &&
      fsync(handle) != 0)
    stored = false;
  if (::close(handle) != 0) stored = false;
  if (!temporaryPath.empty()) {
    if (stored && !moveIntoPlace()) stored = false;
    if (!stored) unlink(temporaryPath.c_str());
  }
  release();
  return stored;
}

void WindowedFile::abandon() {
  if (!isOpen()) return;
  if (temporaryPath.empty()) {
    flush();
  } else {
    unlink(temporaryPath.c_str());
  }
  ::close(handle);
  release();
}
