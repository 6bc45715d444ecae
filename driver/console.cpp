/*
 * Finds out once whether standard output is a terminal; printProgress then relies on that flag and
 * on the time of its last flush.
 */
#include "driver/console.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

bool terminal = false;
long long lastFlushNanos = 0;
constexpr long long FLUSH_INTERVAL_NANOS = 50'000'000;  // 20 per second

long long nowNanos() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

void initConsole() {
  terminal = isatty(STDOUT_FILENO) != 0;
  if (!terminal) {
    // Static, because stdout goes on using this buffer until the process exits.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

bool stdoutIsTerminal() { return terminal; }

void printProgress(const char* format, int value) {
  std::printf(format, value);
  if (!terminal) return;
  long long now = nowNanos();
  // A line printed sooner stays in the buffer until a later flush.
  if (now - lastFlushNanos >= FLUSH_INTERVAL_NANOS) {
    std::fflush(stdout);
    lastFlushNanos = now;
  }
}
