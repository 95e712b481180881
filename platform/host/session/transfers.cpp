#include "platform/host/session/transfers.h"

#include "platform/host/base/notice.h"

namespace host {

const file_protocol zmodem{"ZMODEM", "sz", false}, ymodem{"YMODEM", "sb", false},
    xmodem{"XMODEM", "sx", true};

void transfers::send_files(const file_protocol& p) {
  if (parts_.line.line_taken()) return notice("a transfer runs already");
  if (!program_run::installed(p.send_program)) {
    return notice("%s: %s is not installed (it is in lrzsz: sudo apt-get install lrzsz)", p.name,
                  p.send_program);
  }
  std::string what = std::string(p.name) + " send";
  parts_.prompt(what + (p.one_file ? ", file: " : ", files: "),
                [this, p, what](const std::string& typed) {
                  std::vector<std::string> names;
                  std::string why;
                  if (!shell_words(typed, names, why)) {
                    return notice("%s: the file names: %s", what.c_str(), why.c_str());
                  }
                  if (names.empty()) return notice("%s: no file named; nothing sent", what.c_str());
                  if (p.one_file && names.size() > 1) {
                    return notice("%s: one file a transfer; nothing sent", what.c_str());
                  }
                  std::vector<std::string> argv = {p.send_program, "--"};
                  argv.insert(argv.end(), names.begin(), names.end());
                  program_on_line::job send;
                  send.what = what;
                  send.argv = argv;
                  parts_.line.run(std::move(send));
                });
}

bool transfers::receive_asked(const std::string& request) {
  if (parts_.line.line_taken() || !program_run::installed("rz")) return false;
  return receive(request, ", as the far end asked");
}

bool transfers::receive(const std::string& request, const std::string& started_by) {
  const std::string what = "ZMODEM receive";
  if (parts_.line.line_taken()) {
    notice("a transfer runs already");
    return false;
  }
  if (!program_run::installed("rz")) {
    notice("ZMODEM: rz is not installed (it is in lrzsz: sudo apt-get install lrzsz)");
    return false;
  }
  outcome_ = {};
  // A receive ends well once every file has arrived whole, whatever the
  // far end does after (hangs up before the last goodbye, say).
  auto how = [this](const program_end& e) -> std::string {
    if (e.ok()) return "done";
    std::string program_ended = "rz " + e.words();
    if (outcome_.every_file_whole()) return "every file arrived whole; then " + program_ended;
    return program_ended;
  };
  auto watch = [this](bool from_line, uint8_t byte) {
    from_line ? outcome_.from_line(byte) : outcome_.from_receiver(byte);
  };
  // Restricted: the far end names the files, so no absolute path and no
  // "..": they go into the current directory and nowhere else; a file
  // already there is kept, the new one renamed.
  program_on_line::job rz;
  rz.what = what;
  rz.argv = {"rz", "--restricted", "--rename"};
  rz.how = how;
  rz.watch = watch;
  rz.first_input = request;
  rz.started_by = started_by;
  return parts_.line.run(std::move(rz));
}

}  // namespace host
