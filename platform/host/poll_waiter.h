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
  poll_waiter() = default;
  explicit poll_waiter(const sigset_t& stop_signals);

  void wait(pc::wait_slot* slots, size_t n, pc::clock::time_point deadline) override;

 private:
  bool masked_ = false;
  sigset_t sleep_mask_{};  // what is blocked while sleeping
};

}  // namespace host
