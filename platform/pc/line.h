// What stands behind a modelled UART: a serial line on the host.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"

namespace pc {

enum class parity : uint8_t { none, odd, even, mark, space };

// Stop bits on the wire. LCR bit 2 asks for more than one: two, or one and a
// half with 5 data bits; the UART works out which when it makes the frame.
enum class stop_bits : uint8_t { one, one_and_a_half, two };

// The frame and speed the program set, as one change: the UART hands it over
// only when the divisor latch is closed, never a half-written state. The
// speed follows from divisor and crystal; this is the one place that works
// it out.
struct frame {
  uint16_t latch = 12;    // the divisor latch, DLM:DLL, as the program wrote it
  uint8_t data_bits = 8;  // 5..8
  pc::stop_bits stop_bits = pc::stop_bits::one;
  pc::parity parity = pc::parity::none;
  uint32_t crystal_hz = pc_crystal_hz;  // an add-in card's may be faster

  // What the latch divides by, 1..65536: on the 8250 a latch of 0 divides
  // by 65536.
  uint32_t divisor() const;
  // Bits per second, the fraction dropped; never 0.
  uint32_t baud() const;
  // Start bit, data, parity and stop bits, in half bits (for one and a half).
  uint32_t half_bits() const;
  // How long one character takes on the wire.
  clock::duration char_time() const;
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

// Received bytes a line holds, in order, as receive() would give them:
// [next, end).
struct rx_run {
  const rx_byte* next = nullptr;
  const rx_byte* end = nullptr;
};

// Readiness bits of a host descriptor, with the values poll(2) gives them.
enum io_bits : short {
  io_in = 0x001,
  io_out = 0x004,
  io_err = 0x008,
  io_hup = 0x010,
};

// What the machine waits on for a device of the host: a line, the console,
// the screen.
struct io_wait {
  int fd = -1;                                            // -1: nothing to poll
  short events = 0;                                       // io_bits wanted on fd
  clock::time_point deadline = clock::time_point::max();  // call service() by then
};

// A line. The machine calls it from the program's thread, at instruction
// boundaries and in waits; no call may block.
class line {
 public:
  virtual ~line() = default;

  virtual io_wait wait() = 0;
  // The fd was ready (revents) or the deadline passed (revents 0). The
  // machine may also pass io_in when it only expects input to be there: a
  // read that finds none is no error.
  virtual void service(short revents) = 0;
  // Takes the oldest received byte, if one is waiting.
  virtual bool receive(rx_byte& out) = 0;
  // The same, from what the line lends without a call when it lends bytes:
  // the UART takes every received byte this way.
  bool take_received(rx_byte& out) {
    if (lent_ && lent_->next != lent_->end) [[likely]] {
      out = *lent_->next++;
      return true;
    }
    return receive(out);
  }
  // What the line lends, or nullptr.
  rx_run* lent() const { return lent_; }
  // How long before the host read them the bytes this line gives may have
  // come off the wire: what a line of the host's delivers, it delivers late
  // and in chunks (a USB adapter holds what it received for up to 16 ms, a
  // pty or a socket what the far end wrote at once). Zero for a line that
  // hands each byte over as it comes.
  virtual clock::duration transit() const { return clock::duration::zero(); }
  // Whether the line takes a byte now: false while what it was given waits
  // for the far end beyond what it keeps (a device slower than the rate, a
  // far end that holds its bytes). The UART's transmitter then waits, as on
  // a slow wire. A line that is gone takes every byte (and counts it lost).
  virtual bool ready_to_send() const { return true; }
  // Whether bytes it was given still wait in the host for the far end: at
  // the end of the program they are given time to leave, as a UART's would.
  virtual bool holds_unsent() const { return false; }
  // Whether the far end still has something due, as a recording played
  // back does until its end: the program is not ended as quiet meanwhile.
  virtual bool more_to_come() const { return false; }
  virtual void transmit(uint8_t byte) = 0;

  virtual void set_frame(const frame& f) = 0;
  // The frame on the wire while the UART sets `f`: the same, unless a
  // converter between the UART and the cable puts its own data bits, parity
  // and stop bits there. The UART's every pace follows the wire's.
  virtual frame on_wire(const frame& f) const { return f; }
  virtual void set_break(bool on) = 0;
  virtual void set_modem_control(bool dtr, bool rts) = 0;

 protected:
  // A line whose received bytes wait in a run of rx_byte lends it here for
  // as long as taking from it is all that receive() does.
  rx_run* lent_ = nullptr;
};

}  // namespace pc
