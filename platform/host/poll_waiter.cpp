#include "platform/host/poll_waiter.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <vector>

#include "platform/host/base/deadline.h"
#include "platform/pc/console.h"
#include "platform/pc/line.h"

namespace host {

static_assert(pc::io_in == POLLIN && pc::io_out == POLLOUT && pc::io_err == POLLERR &&
              pc::io_hup == POLLHUP);

poll_waiter::poll_waiter(const sigset_t& stop_signals) : masked_(true), stops_(stop_signals) {
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stop_signals, &before);
  sleep_mask_ = before;
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&stop_signals, s)) sigdelset(&sleep_mask_, s);
  }
  // Without it (no descriptor to be had), every ready wake-up asks instead.
  pending_fd_ = signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

poll_waiter::~poll_waiter() {
  if (pending_fd_ >= 0) close(pending_fd_);
}

// Unblocking delivers what is pending, to the handlers, before the mask is
// put back.
void poll_waiter::let_pending_signals_in() {
  sigset_t during;
  pthread_sigmask(SIG_SETMASK, &sleep_mask_, &during);
  pthread_sigmask(SIG_SETMASK, &during, nullptr);
}

void poll_waiter::wait(pc::wait_slot* slots, size_t n, pc::clock::time_point deadline) {
  // pollfd and wait_slot differ only in name; the copy keeps them apart.
  pollfd fds[16];
  std::vector<pollfd> more;
  pollfd* p = fds;
  if (n + 1 > std::size(fds)) {
    more.resize(n + 1);
    p = more.data();
  }
  for (size_t i = 0; i < n; ++i) p[i] = {slots[i].fd, slots[i].events, 0};
  p[n] = {masked_ ? pending_fd_ : -1, POLLIN, 0};
  timespec left;
  timespec* timeout = nullptr;
  if (deadline != pc::clock::time_point::max()) {
    left = time_left_until(deadline);
    timeout = &left;
  }
  int ready = ppoll(p, n + 1, timeout, masked_ ? &sleep_mask_ : nullptr);
  for (size_t i = 0; i < n; ++i) slots[i].revents = ready > 0 ? p[i].revents : 0;
  if (ready > 0 && masked_) {
    sigset_t pending;
    if (pending_fd_ >= 0 ? (p[n].revents & POLLIN) != 0
                         : sigpending(&pending) == 0 && !sigisemptyset(&pending)) {
      let_pending_signals_in();
    }
  }
}

}  // namespace host
