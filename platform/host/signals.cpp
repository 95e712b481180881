#include "platform/host/signals.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/console/tty_console.h"
#include "platform/host/lines/serial_device.h"

namespace host {

namespace {

std::atomic<void (*)()> stop_request{nullptr};
std::atomic<void (*)()> console_again{nullptr};
std::atomic<int> first_stop_signal{0};
static_assert(std::atomic<void (*)()>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop_signal(int signal) {
  int none = 0;
  first_stop_signal.compare_exchange_strong(none, signal);
  if (void (*stop)() = stop_request.load()) {
    stop();
    return;
  }
  // Still starting up: nothing runs yet that an orderly end would stop.
  host::tty_console::emergency_restore();
  host::serial_device_emergency_restore();
  _exit(128 + signal);
}

// SIGPIPE is also what the kernel raises for a write of ours to a pipe that
// nobody reads any more (a capture into a FIFO whose reader went): that
// write fails with EPIPE where it was made. Only one sent is a request.
void on_pipe_signal(int signal, siginfo_t* info, void*) {
  if (info->si_code == SI_USER && info->si_pid == getpid()) return;
  on_stop_signal(signal);
}

void on_fatal_signal(int signal) {
  host::tty_console::emergency_restore();
  host::serial_device_emergency_restore();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// Stopped from outside (kill -TSTP; keys raise no signals): the shell gets
// its terminal back as it was, and raw mode returns with SIGCONT.
void on_suspend(int) {
  int saved_errno = errno;
  host::tty_console::emergency_restore();
  ::signal(SIGTSTP, SIG_DFL);
  // The handler runs with SIGTSTP blocked: let this one through, or it would
  // wait until the handler is back and enter it again, for ever.
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here; in an orphaned process group it is discarded
  ::signal(SIGTSTP, on_suspend);
  if (void (*resumed)() = console_again.load()) resumed();
  errno = saved_errno;
}

// Every signal whose default is to end the process ends it as SIGTERM does,
// but for these: the faults, after which the program's own state cannot be
// trusted to end in order; SIGXFSZ, which only says that a write to a file
// went past the size limit, a write that fails and is told of as a failure;
// and SIGKILL, which nothing can catch.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
constexpr int ordered_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
    SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPIPE,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

}  // namespace

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : ordered_signals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

void install_signal_handlers() {
  struct sigaction stop = {};
  stop.sa_handler = on_stop_signal;
  sigfillset(&stop.sa_mask);
  sigset_t stops = stop_signals();
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGPIPE && sigismember(&stops, s)) sigaction(s, &stop, nullptr);
  }

  struct sigaction pipe = {};
  pipe.sa_sigaction = on_pipe_signal;
  pipe.sa_flags = SA_SIGINFO;
  sigfillset(&pipe.sa_mask);
  sigaction(SIGPIPE, &pipe, nullptr);

  struct sigaction fatal = {};
  fatal.sa_handler = on_fatal_signal;
  fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&fatal.sa_mask);
  for (int s : fault_signals) sigaction(s, &fatal, nullptr);

  signal(SIGXFSZ, SIG_IGN);
  signal(SIGTSTP, on_suspend);
}

void on_stop_request(void (*on_stop)()) {
  stop_request.store(on_stop);
}

int stop_signal_taken() {
  return first_stop_signal.load();
}

void on_resume(void (*resumed)()) {
  console_again.store(resumed);
}

}  // namespace host
