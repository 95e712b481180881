// The line trace (--trace FILE): everything the UART did on the line and
// what the host did around it, one event a line, led by the model's time
// since the start:
//
//   0.010172 = 115200 baud, 8N1
//   2.687650 < 0d 0a 55 2d 42 6f 6f 74                          "..U-Boot"
//   2.688346 ! parity
//   2.688346 < e5 20                                            ". "
//   3.100000 # capture opened
//
// It is a tap: a byte costs a few stores into a buffer that goes to the
// file in blocks, and no call ever waits for the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/pc/clock.h"
#include "platform/pc/line.h"
#include "platform/pc/uart_tap.h"

namespace host {

class line_trace final : public pc::uart_tap {
 public:
  // Bytes of one direction on one line, at most.
  static constexpr size_t bytes_per_line = 16;

  // Writes to `fd`, which it takes over and closes; times count from `start`.
  line_trace(int fd, pc::clock::time_point start);
  // Opens `path` for the trace, created or truncated, without waiting (a
  // FIFO nobody reads is refused with ENXIO); nullptr and errno when it
  // cannot.
  static std::unique_ptr<line_trace> open(const std::string& path, pc::clock::time_point start);
  ~line_trace() override;  // finish()
  line_trace(const line_trace&) = delete;
  line_trace& operator=(const line_trace&) = delete;

  // The UART's: `>` and `<` lines, `!` before a byte with a line error,
  // `=` for the frame, the modem control lines and the break.
  void sent(uint8_t byte, pc::clock::time_point t) override;
  void received(pc::rx_byte byte, pc::clock::time_point t) override;
  void frame_set(const pc::frame& f, pc::clock::time_point t) override;
  void modem_control_set(uint8_t mcr, pc::clock::time_point t) override;
  void break_set(bool on, pc::clock::time_point t) override;

  // The host's: a setting of its own as an `=` line ("box: DTR held low"),
  // an event as a `#` line ("line lost", "capture opened"). Control
  // characters in `text` are written as \xHH, so each stays one line.
  void setting(std::string_view text, pc::clock::time_point t);
  void event(std::string_view text, pc::clock::time_point t);

  // For the machine's sleep: ends the line in progress if two character
  // times have passed since its last byte, writes what has been held for
  // 50 ms or more (100 ms in a FIFO or a pipe: flush_early_after), and
  // returns when it wants to be called next: 100 ms (file_flush_interval)
  // after the oldest line it holds; time_point::max() while it holds
  // nothing, so that an idle trace never wakes the machine; 100 ms on while
  // a file takes no more.
  pc::clock::time_point flush_due(pc::clock::time_point now);
  // The end: writes everything, giving a file that is slow to take it
  // file_closing_grace, and closes it. What comes later is not traced.
  void finish();

 private:
  void byte(char mark, uint8_t value, pc::clock::time_point t);
  void end_bytes();  // the line in progress, into what is held
  void text_line(char mark, std::string_view text, pc::clock::time_point t);
  // A line ("> ...\n") of time `t`, put in time order among those not yet
  // held; released to be held once no line can come dated before it.
  void put(std::string_view line, pc::clock::time_point t);
  void release(pc::clock::time_point up_to);
  // A line stamped with `t` and held; dropped (and counted) when a file
  // that does not take what is held would make it more than it may.
  void hold(std::string_view line, pc::clock::time_point t);
  void put_lost();
  void write_held(pc::clock::time_point now);
  void fail(int error);

  int fd_;
  pc::clock::duration write_early_;  // what is held goes at any call once this old
  pc::clock::time_point start_;
  pc::clock::duration gap_;  // two character times of the frame last set
  bool stopped_ = false;     // failed or finished: nothing more is traced

  // The line of bytes in progress.
  char mark_ = 0;
  size_t count_ = 0;
  uint8_t bytes_[bytes_per_line] = {};
  pc::clock::time_point first_at_, last_at_;

  // Lines in time order, not yet held: the UART dates a byte it took in a
  // burst up to report_lag back, before a host event traced meanwhile.
  std::deque<std::pair<pc::clock::time_point, std::string>> ordering_;
  pc::clock::time_point newest_{};    // the latest time of a line put
  std::string held_;                  // whole lines, not yet written
  pc::clock::time_point held_since_;  // the time of the oldest of them
  pc::clock::time_point retry_at_;    // the file took no more: not before then
  size_t lost_ = 0;                   // lines dropped since the last one held
  pc::clock::time_point lost_since_;
};

}  // namespace host
