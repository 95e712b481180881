// A command on the line: any program given the line as the file transfers'
// are, its standard input what the line brings and its standard output
// going on the line, its standard error the terminal's. `--exec` runs one
// once the program has opened its port, and serterm ends when it ends,
// with its status; Ctrl+T ! asks for one and gives the line back after.
// The command is split into words as a shell would, and run without one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/session/program_on_line.h"

namespace host {

class command {
 public:
  using prompt_fn =
      std::function<void(const std::string& text, std::function<void(const std::string&)> done)>;
  struct parts {
    program_on_line& line;
    prompt_fn prompt;
    std::function<void(int status)> end_serterm;  // with the status of --exec's command
  };

  explicit command(parts p) : parts_(std::move(p)) {}
  command(const command&) = delete;
  command& operator=(const command&) = delete;

  // --exec's: serterm ends with its status (127 when it cannot be started).
  void run_for_the_session(const std::vector<std::string>& argv);
  // Ctrl+T !: asks for the command at the console's prompt.
  void ask();

 private:
  parts parts_;
};

}  // namespace host
