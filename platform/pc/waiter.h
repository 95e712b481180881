// How the machine sleeps: the host's business, behind this one call.
#pragma once

#include <cstddef>

#include "platform/pc/clock.h"

namespace pc {

struct wait_slot {
  int fd;         // -1: ignored
  short events;   // io_bits
  short revents;  // set by wait()
};

class waiter {
 public:
  virtual ~waiter() = default;
  // Sleeps, without spinning, until a slot is ready, `deadline` has passed
  // (time_point::max(): no deadline) or a request to end the program came
  // (a signal). Fills in revents; a slot not ready gets 0.
  virtual void wait(wait_slot* slots, size_t n, clock::time_point deadline) = 0;
};

}  // namespace pc
