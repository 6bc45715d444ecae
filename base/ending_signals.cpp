#include "base/ending_signals.h"

namespace {

// SIGXFSZ is one of them, though a run ignores it: a file-size limit then
// fails a write like a full disk.
constexpr int FIXED_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,   SIGBUS, SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM,   SIGSTKFLT,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS,
};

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
