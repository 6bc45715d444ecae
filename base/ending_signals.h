// The signals whose default action ends the process: those that can be
// caught (not SIGKILL), real-time ones included. A run that leaves state
// behind (a temporary, a row half written back, the terminal's modes) puts
// it right on each of them, then ends as the signal would have ended it.
#ifndef PAVOLA_BASE_ENDING_SIGNALS_H_
#define PAVOLA_BASE_ENDING_SIGNALS_H_

#include <signal.h>

constexpr int MAX_ENDING_SIGNALS = 96;

// Stores the ending signals at `signals`; returns how many there are.
int listEndingSignals(int (&signals)[MAX_ENDING_SIGNALS]);

// Adds every ending signal to `set`.
void addEndingSignals(sigset_t* set);

// From the first call on, each ending signal still at its default action
// (not one the caller ignores or catches) goes through our handler: it
// removes the file set by removeOnEndingSignal, and, unless it reports a
// fault of the program itself (SIGSEGV, SIGBUS, ...), waits while a write
// is held. Either way the run then ends by that signal.
void watchEndingSignals();

// The file a signal removes before the run ends (a temporary not yet in
// place), or none for nullptr. Call with the ending signals blocked when
// the file was just made, so that no signal finds it unnamed.
void removeOnEndingSignal(const char* path);

// Between these two, an ending signal waits: the write in hand is finished
// whole, and releaseEndingSignals then ends the run by the signal that came
// (or at once, from the handler, when none is held). Not nested.
void holdEndingSignals();
void releaseEndingSignals();

#endif  // PAVOLA_BASE_ENDING_SIGNALS_H_
