// What a UART does, for whoever listens (the host's trace): each byte sent
// and received, each setting, with the model's time. A part with no tap
// pays for none.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"
#include "platform/pc/line.h"

namespace pc {

class uart_tap {
 public:
  virtual ~uart_tap() = default;
  // A byte left the shift register's start for the line.
  virtual void sent(uint8_t byte, clock::time_point t) = 0;
  // A byte moved into RBR, with the error marks it set in LSR (an overrun
  // included).
  virtual void received(rx_byte byte, clock::time_point t) = 0;
  // The frame the program set, once the divisor latch is closed.
  virtual void frame_set(const frame& f, clock::time_point t) = 0;
  // MCR as written: DTR 0x01, RTS 0x02, OUT1 0x04, OUT2 0x08, LOOP 0x10.
  virtual void modem_control_set(uint8_t mcr, clock::time_point t) = 0;
  virtual void break_set(bool on, clock::time_point t) = 0;
};

// What a UART has done since power-on, as a front panel would count it.
struct uart_counts {
  uint64_t received = 0;                                      // bytes into RBR
  uint64_t sent = 0;                                          // bytes out of the shift register
  uint64_t parity = 0, framing = 0, overrun = 0, breaks = 0;  // received with that error
};

}  // namespace pc
