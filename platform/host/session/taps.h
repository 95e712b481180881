// The taps on the line: the trace (--trace FILE), which sees what the UART
// does and what the host does around it, the VCD (--vcd FILE), which draws
// the wire and the interrupt path as a logic analyser would, and the log
// (--log FILE), which keeps every byte received from the line as it came.
// A tap that is off costs nothing.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/host/console/views.h"
#include "platform/host/lines/breakout_box.h"
#include "platform/host/session/line_trace.h"
#include "platform/host/session/line_vcd.h"
#include "platform/pc/chore.h"
#include "platform/pc/machine.h"

namespace host {

class taps final : public pc::chore {
 public:
  // Opens the files asked for (an empty path: none); false with one line
  // saying why. With `stamped`, each line of the log starts with the time
  // of day, as the screen's do with -t.
  bool open(const std::string& trace_path, const std::string& log_path, bool stamped,
            std::string& error);
  // The VCD's file (an empty path: none), for the line `line_name` at
  // `baud`; false with one line saying why.
  bool open_vcd(const std::string& path, const std::string& line_name, uint32_t baud,
                std::string& error);
  // The trace's first line: the wall-clock time of model time 0, serterm's
  // version, the line and its settings.
  void start(const std::string& line_name, uint32_t baud);
  // From now on the trace and the VCD see COM2 of `m`, the VCD the wire's
  // controls as the box sets them, and the log what the box takes from the
  // line.
  void attach(pc::machine& m, breakout_box& box);

  // Of the host's: "line lost", "capture opened: cap.txt", a menu action
  // (a `#` line), a setting of the breakout box (an `=` line).
  void event(const std::string& text);
  void setting(const std::string& text);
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
    void sent(uint8_t byte, pc::clock::time_point t) override;
    void received(pc::rx_byte byte, pc::clock::time_point t) override;
    void frame_set(const pc::frame& f, pc::clock::time_point t) override;
    void modem_control_set(uint8_t mcr, pc::clock::time_point t) override;
    void break_set(bool on, pc::clock::time_point t) override;
  };

  void log(const uint8_t* bytes, size_t n);
  void read_modem_inputs(pc::clock::time_point now);

  pc::clock::time_point start_ = pc::clock::now();  // model time 0
  std::unique_ptr<line_trace> trace_;
  std::unique_ptr<line_vcd> vcd_;
  uart_listeners listeners_;
  breakout_box* box_ = nullptr;
  pc::clock::time_point inputs_read_at_{};
  FILE* log_ = nullptr;
  bool stamped_ = false;
  views log_stamps_;  // the timestamps view, for the log
  std::string stamped_text_;
};

}  // namespace host
