// The taps on the line: the trace (--trace FILE), which sees what the UART
// does and what the host does around it, the VCD (--vcd FILE), which draws
// the wire and the interrupt path as a logic analyser would, and the log (--log FILE, or
// started from the menu), which keeps every byte received from the line as
// it came, or only its text with --log-strip. A tap that is off costs
// nothing.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/console/views.h"
#include "platform/host/lines/breakout_box.h"
#include "platform/host/session/line_trace.h"
#include "platform/host/session/line_vcd.h"
#include "platform/pc/chore.h"
#include "platform/pc/machine.h"

namespace host {

// What a person reading a log wants of the line's bytes: the text, without
// the escape sequences (CSI, OSC, DCS and the rest, as a terminal parses
// them, even split between reads) and without control characters other
// than CR, LF and TAB. Bytes from 0x80 up are kept: they are UTF-8's.
class escape_stripper {
 public:
  void strip(const uint8_t* bytes, size_t n, std::string& out);

 private:
  enum class state { text, escape, intermediate, control_sequence, string, string_escape };
  state state_ = state::text;
  bool bell_ends_string_ = false;  // an OSC's string, which BEL may end as ST does
};

// "serterm_ttyUSB0_2026-12-24T12-34-56.log": the log's name for a run on
// `line` started at `when` (local time), the line's name made safe for a
// file name (no /dev/, each run of other characters than letters, digits,
// '.', '-' one '_').
std::string log_file_name(const std::string& line, std::chrono::system_clock::time_point when);

struct log_settings {
  std::string path;       // --log: started at once; empty: none until the menu starts one
  std::string directory;  // --log-directory: where a log named by its start goes
  std::string line_name;  // for that name
  bool strip = false;     // --log-strip
  stamp_format stamps = stamp_format::time;
  std::chrono::system_clock::time_point start;  // what time-start counts from
};

class taps final : public pc::chore {
 public:
  // Opens the files asked for (an empty path: none); false with one line
  // saying why. With `stamped`, each line of the log starts with a stamp,
  // as the screen's do with -t.
  bool open(const std::string& trace_path, const log_settings& log, bool stamped,
            std::string& error);
  // The VCD's file (an empty path: none), for the line `line_name` with
  // `at_start`, the line's speed and frame before the program sets its own;
  // false with one line saying why.
  bool open_vcd(const std::string& path, const std::string& line_name, const pc::frame& at_start,
                std::string& error);
  // The trace's first line: the wall-clock time of model time 0, serterm's
  // version, the line and its settings.
  void start(const std::string& line_name, const pc::frame& at_start,
             std::optional<flow> flow_at_start);
  // From now on the trace and the VCD see COM2 of `m`, the VCD the wire's
  // controls as the box sets them, and the log what the box takes from the
  // line.
  void attach(pc::machine& m, breakout_box& box);

  // The log from the menu: stopped if it runs, else started (the --log
  // file again, appended to, or a file named by the time). Each says so in
  // a notice naming the file.
  void start_or_stop_log();
  // Whether a log started from now on is stamped (the screen's switch); a
  // log keeps the stamping it started with, so its lines are alike.
  void stamp_logs(bool on) { stamp_logs_ = on; }

  // Of the host's: "line lost", "capture opened: cap.txt", a menu action
  // (a `#` line), a setting of the breakout box (an `=` line).
  void event(const std::string& text);
  void setting(const std::string& text);
  // Told of each byte the UART sends, as the trace is (nullptr: nobody).
  void on_program_sent(std::function<void(uint8_t)> told) {
    listeners_.program_sent = std::move(told);
  }
  bool tracing() const { return trace_ != nullptr; }
  bool drawing() const { return vcd_ != nullptr; }

  // At the end: what the trace and the VCD hold goes to their files (the
  // log goes with the program's files).
  void finish();

  pc::clock::time_point before_sleep(std::vector<pc::wait_slot>& slots) override;
  void after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) override;

 private:
  // What the UART tells, for the trace and the VCD both.
  class uart_listeners final : public pc::uart_tap {
   public:
    line_trace* trace = nullptr;
    line_vcd* vcd = nullptr;
    std::function<void(uint8_t)> program_sent;
    const breakout_box* box = nullptr;
    std::optional<pc::frame> program_frame;  // as the UART set it last
    // The VCD's frame: the wire's, which the menu may change at any time.
    void frame_for_vcd();
    void sent(uint8_t byte, pc::clock::time_point t) override;
    void received(pc::rx_byte byte, pc::clock::time_point t) override;
    void frame_set(const pc::frame& f, pc::clock::time_point t) override;
    void modem_control_set(uint8_t mcr, pc::clock::time_point t) override;
    void break_set(bool on, pc::clock::time_point t) override;
  };

  bool open_log(const std::string& path, bool stamped, std::string& error);
  void log(const uint8_t* bytes, size_t n);
  void read_modem_inputs(pc::clock::time_point now);

  pc::clock::time_point start_{};  // model time 0
  std::unique_ptr<line_trace> trace_;
  std::unique_ptr<line_vcd> vcd_;
  uart_listeners listeners_;
  pc::clock::time_point inputs_read_at_{};
  log_settings settings_;
  breakout_box* box_ = nullptr;
  FILE* log_ = nullptr;
  std::string log_path_;
  bool stamped_ = false;     // the open log's lines
  bool stamp_logs_ = false;  // the next log's
  views log_stamps_;         // the timestamps view, for the log
  escape_stripper stripper_;
  std::string stripped_, stamped_text_;
};

}  // namespace host
