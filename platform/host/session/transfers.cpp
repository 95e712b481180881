#include "platform/host/session/transfers.h"

#include <wordexp.h>

#include "platform/host/base/notice.h"

namespace host {

const file_protocol zmodem{"ZMODEM", "sz", false}, ymodem{"YMODEM", "sb", false},
    xmodem{"XMODEM", "sx", true};

namespace {

constexpr uint8_t ctrl_c = 0x03;

// The names typed at the prompt, as a shell would split and expand them
// (quotes, ~, wildcards), but never running anything they name.
bool file_names(const std::string& typed, std::vector<std::string>& names) {
  wordexp_t words;
  if (wordexp(typed.c_str(), &words, WRDE_NOCMD) != 0) return false;
  for (size_t i = 0; i < words.we_wordc; ++i) names.emplace_back(words.we_wordv[i]);
  wordfree(&words);
  return true;
}

}  // namespace

void transfers::send_files(const file_protocol& p) {
  if (parts_.box.handed_over()) return notice("a transfer runs already");
  if (!protocol_run::installed(p.send_program)) {
    return notice("%s: %s is not installed (it is in lrzsz: sudo apt-get install lrzsz)", p.name,
                  p.send_program);
  }
  std::string what = std::string(p.name) + " send";
  parts_.prompt(what + (p.one_file ? ", file: " : ", files: "),
                [this, p, what](const std::string& typed) {
                  std::vector<std::string> names;
                  if (!file_names(typed, names))
                    return notice("%s: cannot read the file names", what.c_str());
                  if (names.empty()) return notice("%s: no file named; nothing sent", what.c_str());
                  if (p.one_file && names.size() > 1) {
                    return notice("%s: one file a transfer; nothing sent", what.c_str());
                  }
                  std::vector<std::string> argv = {p.send_program, "--"};
                  argv.insert(argv.end(), names.begin(), names.end());
                  run(what, argv);
                });
}

void transfers::receive_files() {
  if (parts_.box.handed_over()) return notice("a transfer runs already");
  if (!protocol_run::installed("rz")) {
    return notice("ZMODEM: rz is not installed (it is in lrzsz: sudo apt-get install lrzsz)");
  }
  // Restricted: the far end names the files, so no absolute path and no
  // "..": they go into the current directory and nowhere else; a file
  // already there is kept, the new one renamed.
  run("ZMODEM receive", {"rz", "--restricted", "--rename"});
}

void transfers::run(const std::string& what, std::vector<std::string> argv) {
  std::string error;
  std::string program = argv[0];
  bool started = run_.start(
      argv, [this] { parts_.box.pump(); },
      [this, what, program](int status) { ended(what, program, status); }, error);
  if (!started)
    return notice("%s: %s cannot be started: %s", what.c_str(), program.c_str(), error.c_str());
  parts_.keys.take_keys([this](uint16_t word) { key(word); });
  parts_.box.hand_over(&run_);
  if (parts_.traced_event) parts_.traced_event("menu: " + what + ": " + program + " runs");
  notice("%s: %s runs; Ctrl+C cancels", what.c_str(), program.c_str());
}

// During a transfer the keys are the transfer's: Ctrl+C cancels it, Ctrl+]
// ends serterm as always, and the rest (Ctrl+T too) have nowhere to go.
void transfers::key(uint16_t word) {
  if ((word & 0xFF) == ctrl_c) run_.cancel();
}

void transfers::ended(const std::string& what, const std::string& program, int status) {
  parts_.box.take_back();
  parts_.keys.take_keys(nullptr);
  std::string how = status == 0 ? "done"
                    : status > 128
                        ? program + " was ended by signal " + std::to_string(status - 128)
                        : program + " ended with status " + std::to_string(status);
  if (!parts_.box.line().up()) how += " (the line was lost)";
  if (parts_.traced_event) parts_.traced_event(what + ": " + how);
  notice("%s: %s; the line is the program's again", what.c_str(), how.c_str());
}

}  // namespace host
