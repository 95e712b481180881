// The line as a logic analyser shows it (--vcd FILE): an IEEE 1364 value
// change dump of the wire and the interrupt path, on the model's clock (the
// trace's), for PulseView, GTKWave and sigrok's decoders:
//
//   TX, RX     each character as the wire carries it at the wire's frame and
//              bit time: idle high, start bit, data bits least significant
//              first, parity, stop bits; a break held low
//   DTR, RTS   as the box sets them on the wire
//   CTS, DSR,  as the line reports them (x until it does, or on a line that
//   DCD, RI    has none)
//   INTR       the UART's interrupt output, IRQ 3 at the 8259
//   ISR        high from each entry of the program's handler to its return
//
// A received character is laid out from the time the UART dated it (the
// trace's), a sent one from its start bit. Edges wait a little before they
// are written, since a received byte is dated back to when it came off the
// wire; then they go to the file in blocks, never waiting for it. A file
// that takes no more loses whole blocks: the file says where, with the
// values as they stand after the gap, and the end says how many.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/host/lines/host_line.h"
#include "platform/pc/clock.h"
#include "platform/pc/interrupt_tap.h"
#include "platform/pc/line.h"

namespace host {

class line_vcd final : public pc::interrupt_tap {
 public:
  enum signal : uint8_t { tx, rx, dtr, rts, cts, dsr, dcd, ri, intr, isr, signal_count };

  // What the header says besides the signals.
  struct header {
    std::string date;     // the wall-clock time of model time 0
    std::string version;  // serterm's
    std::string comment;  // the line and its settings
  };

  // Writes to `fd`, which it takes over and closes; times count from
  // `start`, in steps of `unit` (1 ns to 1 us).
  line_vcd(int fd, pc::clock::time_point start, pc::clock::duration unit, const header& h);
  // Opens `path`, created or truncated, without waiting; nullptr and errno
  // when it cannot.
  static std::unique_ptr<line_vcd> open(const std::string& path, pc::clock::time_point start,
                                        pc::clock::duration unit, const header& h);
  // The time step for a line at `baud`: the longest power of ten
  // nanoseconds that still cuts a bit into fifty or more, so that a viewer
  // reads a slow line's hours as easily as a fast line's bits.
  static pc::clock::duration unit_for(uint32_t baud);
  ~line_vcd() override;  // finish()
  line_vcd(const line_vcd&) = delete;
  line_vcd& operator=(const line_vcd&) = delete;

  // The wire. A character sent starts at `t`; one received was dated `t`,
  // with its error marks (a parity error flips the parity bit, a framing
  // error a low stop bit, a break a character and a bit low).
  void sent(uint8_t byte, pc::clock::time_point t);
  void received(pc::rx_byte byte, pc::clock::time_point t);
  void set_frame(const pc::frame& wire);
  void controls(bool dtr_on, bool rts_on, bool break_on, pc::clock::time_point t);
  // The inputs; `known` false: the line has not reported them.
  void modem_inputs(const modem_lines& m, bool known, pc::clock::time_point t);

  // The interrupt path (COM2's IRQ 3 and its vector). Inside a handler the
  // devices stand still at the time it was entered; what the handler does
  // is placed after that by the time the host took to get there.
  void irq_output(int irq, bool level, pc::clock::time_point t) override;
  void handler_entered(uint8_t vector, pc::clock::time_point t) override;
  void handler_returned(uint8_t vector) override;

  // For the machine's sleep: writes out the edges that nothing can come
  // before any more, hands a block to the file when one is full or has
  // waited file_flush_interval, and returns when it wants to be called
  // next (time_point::max() while it holds nothing).
  pc::clock::time_point flush_due(pc::clock::time_point now);
  // The end: everything, with the time of the end, to the file (given
  // file_closing_grace), which is closed. Blocks lost are told here.
  void finish();

 private:
  struct edge {
    int64_t at;  // nanoseconds since the start
    char value;  // '0', '1', 'x'
  };

  static int64_t ns(pc::clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  int64_t since_start(pc::clock::time_point t) const { return ns(t - start_); }
  void level(signal s, char value, int64_t at);
  void character(signal s, uint8_t value, uint8_t marks, int64_t at);
  // When a received byte dated now may still come: how long edges wait.
  int64_t holding() const;
  void format_until(int64_t horizon);
  void stamp(int64_t at);
  char* stamp_text(int64_t at, char* text);
  void values_now();
  void dump_values();
  void hand_block();
  void write_held(pc::clock::time_point now);
  void fail(int error);

  int fd_;
  const pc::clock::time_point start_;
  const int64_t unit_;  // nanoseconds
  bool stopped_ = false;

  pc::frame frame_;
  std::array<std::deque<edge>, signal_count> edges_;
  unsigned waiting_ = 0;                      // bit s: edges_[s] holds some
  std::array<char, signal_count> queued_{};   // each signal's value after its last edge
  std::array<int64_t, signal_count> last_{};  // and that edge's time
  std::array<char, signal_count> shown_{};    // as written to the file
  int64_t line_free_at_[2] = {0, 0};          // TX, RX: where the last character ends
  bool tx_break_ = false;
  int64_t written_to_ = 0;   // edges up to here are in the file's text
  int64_t last_stamp_ = -1;  // the last "#time", in units
  bool in_handler_ = false;
  int64_t handler_at_ = 0;
  pc::clock::time_point handler_real_{};

  std::string block_;  // text being made
  pc::clock::time_point block_since_;
  std::string held_;  // whole blocks, not yet written
  pc::clock::time_point retry_at_;
  size_t lost_ = 0;        // blocks lost in all
  size_t lost_since_ = 0;  // since the last one kept: the next one says so first
};

}  // namespace host
