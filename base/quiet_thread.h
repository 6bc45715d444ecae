// A thread of the run's own that takes no signals: they go to the main
// thread, as in a run without it, and its stack is as small as it asks.
#ifndef PAVOLA_BASE_QUIET_THREAD_H_
#define PAVOLA_BASE_QUIET_THREAD_H_

#include <pthread.h>

#include <cstddef>

// Starts body(context) on a new thread with `stack` bytes of stack and
// every signal blocked; false where none could be made.
bool startQuietThread(pthread_t* thread, size_t stack, void* (*body)(void*), void* context);

#endif  // PAVOLA_BASE_QUIET_THREAD_H_
