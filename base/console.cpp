/*
 * Buffers standard output, checks that it was written, and can divert it into memory. holdConsole
 * swaps the global stdout for a memory stream, so later printf calls fill `held` unchanged;
 * endHold swaps it back and prints or drops the text, then does the same with the held notes. The
 * exit functions flush before they choose the exit code, so a failure that shows up in the last
 * write still counts.
 */
#include "base/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/fatal_error.h"
#include "base/note.h"

namespace {

bool terminal = false;
// Standard output while its text is held in `held` (nullptr otherwise).
FILE* realStdout = nullptr;
char* held = nullptr;
size_t heldSize = 0;
long long lastFlushNanos = 0;
constexpr long long FLUSH_INTERVAL_NANOS = 50'000'000;  // 20 per second

long long nowNanos() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Flushes standard output; the reason it could not take everything, or
// nullptr when it did.
const char* consoleFailure() {
  // The stream's error flag may stem from an earlier write whose errno is gone; clearing errno
  // keeps an unrelated old value from being given as the reason.
  errno = 0;
  bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return nullptr;
  return errno != 0 ? std::strerror(errno) : "a write failed";
}

// Closing the memory stream leaves its text in `held`.
void endHold(bool print) {
  if (realStdout == nullptr) return;
  std::fclose(stdout);
  stdout = realStdout;
  realStdout = nullptr;
  if (print) std::fwrite(held, 1, heldSize, stdout);
  std::free(held);
  held = nullptr;
  heldSize = 0;
  endHeldNotes(print);
}

}  // namespace

void keepStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

bool consoleWritten() { return !std::ferror(stdout); }

void exitAfterReport(int code) {
  if (const char* reason = consoleFailure()) {
    printNote("standard output could not be written: %s", reason);
    std::exit(EXIT_FATAL);
  }
  std::exit(code);
}

void exitAfterPicture() {
  if (const char* reason = consoleFailure()) {
    printNote("the picture is complete, but its messages could not be written: %s", reason);
    std::exit(EXIT_FATAL);
  }
  std::exit(0);
}

void initConsole() {
  terminal = isatty(STDOUT_FILENO) != 0;
  if (!terminal) {
    // Static, because the stream goes on using it after this function returns, up to the flush at
    // exit.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

bool stdoutIsTerminal() { return terminal; }

bool holdConsole() {
  // A second hold joins the first: one release or drop ends both.
  if (realStdout != nullptr) return true;
  FILE* memory = open_memstream(&held, &heldSize);
  if (memory == nullptr) return false;
  realStdout = stdout;
  stdout = memory;
  holdNotes();
  return true;
}

void releaseConsole() { endHold(true); }
void dropHeldConsole() { endHold(false); }

void printScanProgress(int row) { printProgress("Analysing [%d]\r", row); }

void printProgress(const char* format, int value) {
  std::printf(format, value);
  if (!terminal) return;
  long long now = nowNanos();
  // A line ending in \r does not by itself flush a line-buffered terminal. After a flush at 100
  // ms, a call at 130 ms stays buffered and one at 150 ms flushes both.
  if (now - lastFlushNanos >= FLUSH_INTERVAL_NANOS) {
    std::fflush(stdout);
    lastFlushNanos = now;
  }
}
