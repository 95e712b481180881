// The file transfers of the menu: lrzsz's programs handed the line by the
// breakout box, the files' names asked at the console's prompt, and how a
// run ended told in one notice. While one runs, the keys are its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/console/menu.h"
#include "platform/host/lines/breakout_box.h"
#include "platform/host/session/protocol_run.h"

namespace host {

// A file protocol, through lrzsz's programs.
struct file_protocol {
  const char* name;          // ZMODEM
  const char* send_program;  // sz
  bool one_file;             // XMODEM names no files: one a transfer
};

extern const file_protocol zmodem, ymodem, xmodem;

class transfers {
 public:
  using prompt_fn =
      std::function<void(const std::string& text, std::function<void(const std::string&)> done)>;
  struct parts {
    breakout_box& box;
    menu_console& keys;
    prompt_fn prompt;  // the console's prompt, for the files' names
    std::function<void(const std::string&)> traced_event;  // nullptr: no trace
  };

  explicit transfers(parts p) : parts_(std::move(p)) {}
  transfers(const transfers&) = delete;
  transfers& operator=(const transfers&) = delete;

  void send_files(const file_protocol& p);
  void receive_files();
  // The run's work around the machine's sleeps, while one runs.
  pc::chore& chore() { return run_; }

 private:
  void run(const std::string& what, std::vector<std::string> argv);
  void key(uint16_t word);
  void ended(const std::string& what, const std::string& program, int status);

  parts parts_;
  protocol_run run_;
};

}  // namespace host
