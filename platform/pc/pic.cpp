#include "platform/pc/pic.h"

namespace pc {

namespace {

// Lowest-numbered set bit: the highest priority under fully nested mode.
int highest(uint8_t bits) {
  return bits ? __builtin_ctz(bits) : 8;
}

}  // namespace

uint8_t pic::read(uint16_t port) const {
  if (port == data_port) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void pic::write(uint16_t port, uint8_t value) {
  if (port == command_port) {
    if (value & 0x10) {  // ICW1: start of initialisation
      imr_ = 0;
      irr_ = isr_ = 0;
      read_isr_ = false;
      expect_icw4_ = value & 0x01;
      init_step_ = 2;
    } else if ((value & 0x18) == 0x08) {  // OCW3: register read select
      if (value & 0x02) read_isr_ = value & 0x01;
    } else {  // OCW2: end of interrupt
      uint8_t command = value & 0xE0;
      if (command == 0x20) {  // non-specific: the highest-priority request in service
        int irq = highest(isr_);
        if (irq < 8) isr_ &= static_cast<uint8_t>(~(1 << irq));
      } else if (command == 0x60) {  // specific
        isr_ &= static_cast<uint8_t>(~(1 << (value & 7)));
      }
    }
    return;
  }
  switch (init_step_) {
    case 2:
      vector_base_ = value & 0xF8;
      init_step_ = expect_icw4_ ? 4 : 0;  // single mode on the PC: no ICW3
      return;
    case 4:
      init_step_ = 0;
      return;
    default:
      imr_ = value;  // OCW1
  }
}

void pic::set_level(int irq, bool high) {
  uint8_t bit = static_cast<uint8_t>(1 << irq);
  if (high && !(levels_ & bit)) irr_ |= bit;
  if (!high) irr_ &= static_cast<uint8_t>(~bit);
  levels_ = high ? (levels_ | bit) : (levels_ & static_cast<uint8_t>(~bit));
}

int pic::pending() const {
  int request = highest(irr_ & static_cast<uint8_t>(~imr_));
  return request < highest(isr_) ? request : -1;
}

uint8_t pic::acknowledge() {
  int irq = pending();
  if (irq < 0) return static_cast<uint8_t>(vector_base_ + 7);  // spurious IRQ 7
  irr_ &= static_cast<uint8_t>(~(1 << irq));
  isr_ |= static_cast<uint8_t>(1 << irq);
  return static_cast<uint8_t>(vector_base_ + irq);
}

}  // namespace pc
