// The built serterm under a pseudo-terminal console: the test types keys
// into it and reads the screen.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace test_support {

class terminal_session {
 public:
  // Starts serterm with `args` in `cwd` (empty: the test's own). The console
  // starts as a terminal would (`stty sane`), but with output processing off
  // when `raw_output`, so that the screen shows the bytes exactly as written.
  // With `closed_fd` (0, 1 or 2), that standard descriptor is closed instead.
  // `in_child` runs last before the exec (to set the program's environment).
  explicit terminal_session(const std::vector<std::string>& args, bool raw_output = true,
                            const std::string& cwd = "", int closed_fd = -1,
                            const child_process::setup& in_child = {});
  ~terminal_session();
  terminal_session(const terminal_session&) = delete;
  terminal_session& operator=(const terminal_session&) = delete;

  // Waits until the program has put the console in raw mode: it is running.
  // False on time-out, or at once when the program ended instead.
  bool wait_ready(int timeout_ms = 10000);
  void type(const std::string& keys);
  // The console's size as the terminal says it (0 columns: it does not).
  void resize(unsigned short rows, unsigned short columns);
  // Everything the screen has shown so far.
  const std::string& screen();
  // Waits until the screen contains `text`; false on time-out.
  bool wait_for(const std::string& text, int timeout_ms = 10000);
  // Waits until `done` holds, reading the screen meanwhile and asking again
  // at least every `step_ms`; false on time-out.
  bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000, int step_ms = 50);
  // Waits until nothing new has shown for `quiet_ms`.
  void settle(int quiet_ms = 200);
  void signal(int sig);
  // `sig` was sent and the program has not taken it yet.
  bool signal_pending(int sig) const;
  // Waits for the program to end: its exit status, 128+N for a signal, -1 on time-out.
  int wait_exit(int timeout_ms = 10000);
  pid_t pid() const;

  // The console's settings as the program left them, and as they were at the start.
  termios console_settings() const;
  const termios& console_at_start() const { return at_start_; }

 private:
  void read_available(int timeout_ms);

  int master_ = -1;
  int slave_ = -1;  // held open so that the console outlives the program
  std::unique_ptr<child_process> process_;
  termios at_start_{};
  std::string screen_;
};

bool same_settings(const termios& a, const termios& b);

// What the program showed, `shown` without the line end that serterm adds
// when it ends with the cursor left mid-line; for output that does not end
// in a line end of its own.
std::string without_closing_line_end(const std::string& shown);

}  // namespace test_support
