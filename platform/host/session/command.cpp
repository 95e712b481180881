#include "platform/host/session/command.h"

#include "platform/host/base/notice.h"

namespace host {

namespace {

// A command's end is told as it was, 0 too: "cat exited with status 0".
program_on_line::describe how_it_ended(const std::string& program) {
  return [program](const program_end& e) { return program + " " + e.words(); };
}

}  // namespace

void command::run_for_the_session(const std::vector<std::string>& argv) {
  auto end = parts_.end_serterm;
  program_on_line::job session_long;
  session_long.what = "command";
  session_long.argv = argv;
  session_long.gives_back = false;
  session_long.how = how_it_ended(argv[0]);
  session_long.after = [end](const program_end& e) { end(e.status()); };
  if (!parts_.line.run(std::move(session_long))) {
    end(127);  // as a shell says of a command it cannot run
  }
}

void command::ask() {
  if (parts_.line.line_taken()) return notice("a transfer or a command runs already");
  parts_.prompt("command on the line: ", [this](const std::string& typed) {
    std::vector<std::string> argv;
    std::string why;
    if (!shell_words(typed, argv, why)) return notice("command: %s; nothing run", why.c_str());
    if (argv.empty()) return notice("command: none given; nothing run");
    program_on_line::job once;
    once.what = "command";
    once.argv = argv;
    once.how = how_it_ended(argv[0]);
    parts_.line.run(std::move(once));
  });
}

}  // namespace host
