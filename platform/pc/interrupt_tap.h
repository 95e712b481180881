// What the interrupt path does, for whoever listens (the host's VCD): each
// change of a part's interrupt output as the 8259 sees it, and each entry
// and return of a handler the CPU runs. A machine with no tap pays for none.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"

namespace pc {

class interrupt_tap {
 public:
  virtual ~interrupt_tap() = default;
  // The part on `irq` raised or dropped its interrupt output.
  virtual void irq_output(int irq, bool level, clock::time_point t) = 0;
  // The CPU took interrupt `vector` at the devices' time `t`; the handler
  // then runs, and returns.
  virtual void handler_entered(uint8_t vector, clock::time_point t) = 0;
  virtual void handler_returned(uint8_t vector) = 0;
};

}  // namespace pc
