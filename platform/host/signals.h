// The signals that would end serterm: from outside, a stop request taken in
// order (the port closed, the files written out, line and console put back)
// between the program's instructions; a fault, with the console and the
// line put back at once. Keys raise none (the console is raw).
#pragma once

#include <signal.h>

namespace host {

// The signals that end the program in order. They are blocked except while
// the machine sleeps, where the waiter lets them in: a request is taken
// between the program's instructions, never in the middle of one.
sigset_t stop_signals();

// Installs the handlers. Until `on_stop` is set, a stop signal ends the
// start at once (nothing runs yet that an orderly end would stop), with
// whatever was opened put back; after a stop from outside (SIGTSTP) and
// SIGCONT, `on_resume` puts the console back into raw mode.
void install_signal_handlers();
// Called, in the signal handler, for each stop signal from now on.
void on_stop_request(void (*on_stop)());
// The first stop signal that came, or 0.
int stop_signal_taken();
void on_resume(void (*resumed)());

}  // namespace host
