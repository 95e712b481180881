// A program given the line by the breakout box, for the session: started,
// told in a notice, its keys (Ctrl+C asks it to stop), and the line and the
// keys given back when it ends, with a notice that says how. The file
// transfers and the command on the line are its uses; one runs at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/console/menu.h"
#include "platform/host/lines/breakout_box.h"
#include "platform/host/session/program_run.h"

namespace host {

class program_on_line {
 public:
  struct parts {
    breakout_box& box;
    menu_console& keys;
    std::function<void(const std::string&)> traced_event;  // nullptr: no trace
  };
  // What the end notice says after "WHAT: " (nullptr: "done", or how the
  // program ended), and what follows it.
  using describe = std::function<std::string(const program_end& how)>;
  using then = std::function<void(const program_end& how)>;

  explicit program_on_line(parts p) : parts_(std::move(p)) {}
  program_on_line(const program_on_line&) = delete;
  program_on_line& operator=(const program_on_line&) = delete;

  // Whether the line is handed to anything (this or another taker).
  bool line_taken() const { return parts_.box.handed_over(); }
  struct job {
    std::string what;               // for the notices: "ZMODEM send"
    std::vector<std::string> argv;  // argv[0] looked up in PATH
    bool gives_back = true;         // the program has the line again after
    describe how;
    then after;
    program_run::watch watch;  // nullptr: nobody
    std::string first_input;   // for it before what the line brings next
    std::string started_by;    // for the notice: ", as the far end asked"
  };
  // Runs the job's program on the line. False, with a notice, when it
  // cannot be started.
  bool run(job j);
  // Its work around the machine's sleeps, while one runs.
  pc::chore& chore() { return run_; }

 private:
  void ended(const program_end& how);

  parts parts_;
  program_run run_;
  job job_;
};

}  // namespace host
