// Work of the host's done around every sleep of the machine: the files the
// program writes and reads, which take and give bytes only when they can.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/waiter.h"

namespace pc {

class chore {
 public:
  virtual ~chore() = default;
  // Nothing to do around a sleep now (no file open, no transfer running):
  // the machine then asks nothing more of it.
  virtual bool idle() const { return false; }
  // Before a sleep: adds what it waits on to `slots`, and returns the
  // latest the sleep may end (time_point::max(): whenever).
  virtual clock::time_point before_sleep(std::vector<wait_slot>& slots) = 0;
  // After it: the `n` slots it added, with what was ready.
  virtual void after_sleep(const wait_slot* slots, size_t n, clock::time_point now) = 0;
};

}  // namespace pc
