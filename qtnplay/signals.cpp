/*
 * Handlers store a number or a flag and return; StopHere and EndBySignal then bring about the
 * default action from ordinary code.
 */
#include "signals.h"

#include <pthread.h>

#include "screen.h"

volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gSuspend = 0;

extern "C" void NoteSignal(int number) { gSignal = number; }
extern "C" void NoteSuspend(int) { gSuspend = 1; }

// No SA_RESTART is set, so a signal makes a blocking read fail with EINTR instead of resuming it.
void Catch(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

void StopHere(Screen& screen) {
  gSuspend = 0;
  screen.Suspend();
  // With NoteSuspend still installed, raise would only set gSuspend again and the process would
  // not stop.
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  Catch(SIGTSTP, NoteSuspend);
  screen.Resume();
}

SignalsBlocked::SignalsBlocked() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int number : kEndingSignals) sigaddset(&blocked, number);
  sigaddset(&blocked, SIGWINCH);
  sigaddset(&blocked, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int EndBySignal(int number) {
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  // Were the signal still blocked, raise would leave it pending and return.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  return 128 + number;
}
