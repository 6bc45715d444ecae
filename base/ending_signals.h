// The signals whose default action ends the process: those that can be
// caught (not SIGKILL), real-time ones included. A run that leaves state
// behind (a temporary, the terminal's modes) puts it back on each of them.
#ifndef PAVOLA_BASE_ENDING_SIGNALS_H_
#define PAVOLA_BASE_ENDING_SIGNALS_H_

#include <signal.h>

constexpr int MAX_ENDING_SIGNALS = 96;

// Stores the ending signals at `signals`; returns how many there are.
int listEndingSignals(int (&signals)[MAX_ENDING_SIGNALS]);

// Adds every ending signal to `set`.
void addEndingSignals(sigset_t* set);

#endif  // PAVOLA_BASE_ENDING_SIGNALS_H_
