// The taps on the line: the trace (--trace FILE), which sees what the UART
// does and what the host does around it, and the log (--log FILE), which
// keeps every byte received from the line as it came. A tap that is off
// costs nothing.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/host/console/views.h"
#include "platform/host/lines/breakout_box.h"
#include "platform/host/session/line_trace.h"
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
  // From now on the trace sees COM2 of `m`, and the log what the box takes
  // from the line.
  void attach(pc::machine& m, breakout_box& box);

  // Of the host's: "line lost", "capture opened: cap.txt", a menu action
  // (a `#` line), a setting of the breakout box (an `=` line).
  void event(const std::string& text);
  void setting(const std::string& text);
  bool tracing() const { return trace_ != nullptr; }

  // At the end: what the trace holds goes to its file (the log goes with
  // the program's files).
  void finish();

  pc::clock::time_point before_sleep(std::vector<pc::wait_slot>& slots) override;
  void after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) override;

 private:
  void log(const uint8_t* bytes, size_t n);

  std::unique_ptr<line_trace> trace_;
  FILE* log_ = nullptr;
  bool stamped_ = false;
  views log_stamps_;  // the timestamps view, for the log
  std::string stamped_text_;
};

}  // namespace host
