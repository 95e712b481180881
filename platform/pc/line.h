// What stands behind a modelled UART: a serial line on the host.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc {

using clock = std::chrono::steady_clock;

enum class parity : uint8_t { none, odd, even, mark, space };

// The frame and speed the program set, as one change: the UART hands it over
// only when the divisor latch is closed, never a half-written state.
struct frame {
  uint32_t divisor = 12;  // of the 1.8432 MHz / 16 clock: 115200 / divisor baud
  uint8_t data_bits = 8;  // 5..8
  uint8_t stop_bits = 1;  // 1, or 2 (1.5 with 5 data bits)
  pc::parity parity = pc::parity::none;

  uint32_t baud() const { return 115200 / divisor; }
  bool operator==(const frame&) const = default;
};

// Error marks a line can attach to a received byte: the LSR bits they set.
enum rx_mark : uint8_t {
  rx_overrun = 0x02,
  rx_parity = 0x04,
  rx_framing = 0x08,
  rx_break = 0x10,
};

struct rx_byte {
  uint8_t value = 0;
  uint8_t marks = 0;  // rx_mark bits
};

// What the machine thread waits on for this line.
struct line_wait {
  int fd = -1;                                            // -1: nothing to poll
  short events = 0;                                       // poll(2) events wanted on fd
  clock::time_point deadline = clock::time_point::max();  // call service() by then
};

// A line. Every call is made with the machine's device lock held, from the
// machine thread or the foreground, so an implementation needs no lock of its
// own for state that only these calls touch. No call may block.
class line {
 public:
  virtual ~line() = default;

  virtual line_wait wait() = 0;
  // The fd was ready (revents) or the deadline passed (revents 0).
  virtual void service(short revents) = 0;
  // Takes the oldest received byte, if one is waiting.
  virtual bool receive(rx_byte& out) = 0;
  virtual void transmit(uint8_t byte) = 0;

  virtual void set_frame(const frame& f) = 0;
  virtual void set_break(bool on) = 0;
  virtual void set_modem_control(bool dtr, bool rts) = 0;
};

}  // namespace pc
