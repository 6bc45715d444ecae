#include "base/ending_signals.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// SIGXFSZ is one of them, though a run ignores it: a file-size limit then
// fails a write like a full disk.
constexpr int FIXED_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,   SIGBUS, SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM,   SIGSTKFLT,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS,
};

// No write held, a write held, or (above 0) the signal that ends the run:
// one that came while a write was held, or one whose handler ends it now.
constexpr int IDLE = 0;
constexpr int HELD = -1;
std::atomic<int> holding{IDLE};
static_assert(std::atomic<int>::is_always_lock_free, "read and changed inside a handler");

char removal[PATH_MAX + 32];
volatile sig_atomic_t removalSet = 0;

// A fault of the program itself comes back at once if its handler returns.
bool waitsForHeldWrite(int signal) {
  switch (signal) {
    case SIGILL: case SIGTRAP: case SIGABRT: case SIGBUS: case SIGFPE: case SIGSEGV:
    case SIGSYS:
      return false;
    default:
      return true;
  }
}

// Only async-signal-safe calls: this runs inside the handler too.
void endBy(int signal) {
  if (removalSet) unlink(removal);
  struct sigaction standard;
  std::memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  raise(signal);
  // Inside its handler the signal is blocked: it takes effect here.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

void endingSignalArrived(int signal) {
  if (!waitsForHeldWrite(signal)) return endBy(signal);
  int seen = holding.load();
  // A signal already ends the run, now or once the held write is done.
  while (seen <= IDLE) {
    if (holding.compare_exchange_weak(seen, signal)) break;
  }
  if (seen == IDLE) endBy(signal);
}

}  // namespace

int listEndingSignals(int (&signals)[MAX_ENDING_SIGNALS]) {
  int count = 0;
  for (int signal : FIXED_SIGNALS) signals[count++] = signal;
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && count < MAX_ENDING_SIGNALS; ++signal)
    signals[count++] = signal;
  return count;
}

void addEndingSignals(sigset_t* set) {
  int signals[MAX_ENDING_SIGNALS];
  const int count = listEndingSignals(signals);
  for (int i = 0; i < count; ++i) sigaddset(set, signals[i]);
}

void watchEndingSignals() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  int signals[MAX_ENDING_SIGNALS];
  const int count = listEndingSignals(signals);
  for (int i = 0; i < count; ++i) {
    struct sigaction current;
    if (sigaction(signals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_handler = endingSignalArrived;
    ours.sa_flags = SA_RESTART;
    sigemptyset(&ours.sa_mask);
    sigaction(signals[i], &ours, nullptr);
  }
}

void removeOnEndingSignal(const char* path) {
  removalSet = 0;
  if (path == nullptr || std::strlen(path) >= sizeof removal) return;
  std::memcpy(removal, path, std::strlen(path) + 1);
  removalSet = 1;
}

void holdEndingSignals() {
  int expected = IDLE;
  // A handler is ending the run this moment: no write may start under it.
  if (!holding.compare_exchange_strong(expected, HELD) && expected > IDLE) endBy(expected);
}

void releaseEndingSignals() {
  const int came = holding.exchange(IDLE);
  if (came > IDLE) endBy(came);
}
