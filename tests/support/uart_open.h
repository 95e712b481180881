// A UART set up on its own as the program opens its port: 9600 baud 8N1
// (divisor 12 with DLAB set, then the frame), DTR, RTS and OUT2 on, and
// then the interrupts given.
#pragma once

#include <cstdint>

#include "platform/pc/uart.h"

namespace test_support {

// The driver's: received data and line status (0x05).
constexpr uint8_t driver_interrupts = 0x05;

inline void open_at_9600(pc::uart& chip, pc::clock::time_point t,
                         uint8_t interrupts = driver_interrupts) {
  using pc::uart;
  chip.write(uart::lcr, 0x80, t);
  chip.write(uart::rbr_thr, 0x0C, t);
  chip.write(uart::ier, 0x00, t);
  chip.write(uart::lcr, 0x03, t);
  chip.write(uart::mcr, 0x0B, t);
  if (interrupts) chip.write(uart::ier, interrupts, t);
}

}  // namespace test_support
