#include "base/quiet_thread.h"

#include <signal.h>

bool startQuietThread(pthread_t* thread, size_t stack, void* (*body)(void*), void* context) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, stack);
  // The new thread starts with the mask in force when it is made.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const int made = pthread_create(thread, &attributes, body, context);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  return made == 0;
}
