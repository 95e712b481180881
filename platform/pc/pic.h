// An 8259A interrupt controller as the PC BIOS leaves it: single, edge
// triggered, vectors 08h-0Fh, fully nested priority with IRQ 0 highest.
#pragma once

#include <cstdint>

namespace pc {

class pic {
 public:
  static constexpr uint16_t command_port = 0x20, data_port = 0x21;

  uint8_t read(uint16_t port) const;
  void write(uint16_t port, uint8_t value);

  // The level on an IRQ input. A rising edge latches a request in IRR; a line
  // that stays high latches nothing more, and one that falls before the
  // request is acknowledged withdraws it.
  void set_level(int irq, bool high);

  // The IRQ the CPU would be interrupted for now, or -1.
  int pending() const;
  // Whether an unmasked request waits at all: when not, pending() is -1.
  bool requesting() const { return irr_ & ~imr_; }
  // The CPU's interrupt acknowledge: moves the request from IRR to ISR and
  // returns the vector number.
  uint8_t acknowledge();

 private:
  uint8_t imr_ = 0xBC;  // the BIOS leaves timer, keyboard and floppy unmasked
  uint8_t irr_ = 0, isr_ = 0, levels_ = 0;
  uint8_t vector_base_ = 0x08;
  bool read_isr_ = false;
  int init_step_ = 0;  // 0: operating; 2..4: expecting ICW2..ICW4
  bool expect_icw4_ = false;
};

}  // namespace pc
