// The signals qtnplay answers: those that end it, Ctrl+Z, and ending by a
// signal as a shell expects. The handlers only note what came; the main
// loop acts on it, with the terminal given back first.
#ifndef QTNPLAY_SIGNALS_H
#define QTNPLAY_SIGNALS_H

#include <signal.h>

class Screen;

// Signals that end the program.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The ending signal that came (0 for none), and whether Ctrl+Z did.
extern volatile sig_atomic_t gSignal;
extern volatile sig_atomic_t gSuspend;

extern "C" void NoteSignal(int number);
extern "C" void NoteSuspend(int number);
// Installs `handler` for signal `number`.
void Catch(int number, void (*handler)(int));
// Stops the program as Ctrl+Z asks, with the terminal as the shell left it;
// goes on where it was once continued.
void StopHere(Screen& screen);
// While it lives, the calling thread has the signals above blocked, with
// SIGWINCH and SIGTSTP, so that a thread started meanwhile inherits them
// blocked and they reach the main thread, waking it from its wait.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Ends the program by `number` with its default action; returns 128 +
// `number` should it not end.
int EndBySignal(int number);

#endif  // QTNPLAY_SIGNALS_H
