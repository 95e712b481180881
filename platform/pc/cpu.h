// The processor as the program sees it: the interrupt flag and the
// 256-entry vector table.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace pc {

class cpu {
 public:
  cpu();

  bool interrupts_enabled() const { return if_; }
  void set_interrupts(bool on) { if_ = on; }
  bool in_handler() const { return in_handler_; }

  isr_t vector(uint8_t n) const { return vectors_[n]; }
  void set_vector(uint8_t n, isr_t handler) { vectors_[n] = handler; }

  // Takes hardware interrupt `n` as the processor does after an
  // instruction: the flag clear while the handler runs, set again by its
  // IRET.
  void interrupt(uint8_t n);

 private:
  bool if_ = true;
  bool in_handler_ = false;
  std::array<isr_t, 256> vectors_{};
};

}  // namespace pc
