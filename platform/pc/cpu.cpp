#include "platform/pc/cpu.h"

#include <cstddef>

#include "platform/pc/pic.h"

namespace pc {

namespace {

// What the BIOS leaves in the hardware interrupt vectors: acknowledge and return.
void bios_irq_handler() {
  port_out(pic::command_port, 0x20);
}
void bios_iret() {}

}  // namespace

cpu::cpu() {
  for (std::size_t n = 0; n < vectors_.size(); ++n) {
    vectors_[n] = n >= 0x08 && n <= 0x0F ? bios_irq_handler : bios_iret;
  }
}

void cpu::interrupt(uint8_t n) {
  bool was = if_;
  if_ = false;
  in_handler_ = true;
  vectors_[n]();
  in_handler_ = false;
  if_ = was;
}

}  // namespace pc
