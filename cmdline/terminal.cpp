// Clearing and key reading for the help screens. While a key is awaited the
// terminal is in raw mode; a signal that ends or stops the program meanwhile
// first gives the terminal its own modes back.
#include "cmdline/terminal.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "base/console.h"
#include "base/ending_signals.h"

namespace {

// Signals that end the program; Ctrl-C and Ctrl-\ still send theirs, since
// the raw mode keeps ISIG.
int endingSignals[MAX_ENDING_SIGNALS];
int endingSignalCount = 0;

termios savedModes;
termios rawModes;
struct sigaction previousActions[MAX_ENDING_SIGNALS];
struct sigaction previousStopAction;

void restoreModes() { tcsetattr(STDIN_FILENO, TCSANOW, &savedModes); }

// Restores the terminal, then lets the signal do what it would have done.
void onEndingSignal(int signalNumber) {
  restoreModes();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);  // delivered as soon as this handler returns
}

// Ctrl-Z: stop with the terminal restored, and wait in raw mode again once
// continued.
void onStopSignal(int) {
  int savedErrno = errno;
  restoreModes();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigaction(SIGTSTP, &action, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &rawModes);
  errno = savedErrno;
}

// Installs `handler` for the signal unless the signal is ignored (nohup, a
// background job), which stays so.
void catchSignal(int signalNumber, void (*handler)(int), struct sigaction* previous) {
  sigaction(signalNumber, nullptr, previous);
  if (previous->sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

void catchSignals() {
  endingSignalCount = listEndingSignals(endingSignals);
  for (int i = 0; i < endingSignalCount; ++i) {
    catchSignal(endingSignals[i], onEndingSignal, &previousActions[i]);
  }
  catchSignal(SIGTSTP, onStopSignal, &previousStopAction);
}

void releaseSignals() {
  for (int i = 0; i < endingSignalCount; ++i) {
    sigaction(endingSignals[i], &previousActions[i], nullptr);
  }
  sigaction(SIGTSTP, &previousStopAction, nullptr);
}

// One byte from a file or pipe; nothing at its end.
void readOneByte() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

// One key press. A key such as an arrow or an accented letter sends several
// bytes at once: the one read takes them all, so that it releases one screen.
void readKeyRaw() {
  rawModes = savedModes;
  rawModes.c_lflag &= ~(ICANON | ECHO);
  rawModes.c_cc[VMIN] = 1;
  rawModes.c_cc[VTIME] = 0;
  catchSignals();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &rawModes) == 0) {
    char keys[32];
    while (read(STDIN_FILENO, keys, sizeof keys) < 0 && errno == EINTR) {
    }
    restoreModes();
  } else {
    readOneByte();
  }
  releaseSignals();
}

}  // namespace

void clearScreen() {
  // Home, then erase the screen; the scrollback keeps what was there.
  if (stdoutIsTerminal()) std::fputs("\x1b[H\x1b[2J", stdout);
}

void waitForKey() {
  std::fflush(stdout);
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedModes) == 0) {
    readKeyRaw();
  } else {
    readOneByte();
  }
}
