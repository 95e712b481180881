// The machine's sleep on Linux: one ppoll on every descriptor it waits for.
#pragma once

#include <signal.h>

#include "platform/pc/waiter.h"

namespace host {

class poll_waiter final : public pc::waiter {
 public:
  // With `stop_signals`, those signals are blocked except while the machine
  // sleeps: a request to end the program then lands in the sleep (or wakes
  // the next one at once), never between the look and the sleep.
  //
  // ppoll lets a blocked signal in only when it sleeps: one that comes while
  // a descriptor is always ready (stdin from `yes`, /dev/zero) would wait
  // for ever. So the stop signals also make a descriptor of their own ready
  // (a signalfd that is never read), and a wake-up that finds it ready lets
  // them in before it returns.
  poll_waiter() = default;
  explicit poll_waiter(const sigset_t& stop_signals);
  ~poll_waiter() override;
  poll_waiter(const poll_waiter&) = delete;
  poll_waiter& operator=(const poll_waiter&) = delete;

  void wait(pc::wait_slot* slots, size_t n, pc::clock::time_point deadline) override;

 private:
  void let_pending_signals_in();

  bool masked_ = false;
  sigset_t sleep_mask_{};  // what is blocked while sleeping
  sigset_t stops_{};
  int pending_fd_ = -1;  // ready while a stop signal is pending
};

}  // namespace host
