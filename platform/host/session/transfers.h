// The file transfers of the menu: lrzsz's programs given the line, the
// files' names asked at the console's prompt, and how a run ended told in
// one notice; a ZMODEM receive also starts itself when the far end asks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/session/program_on_line.h"
#include "platform/host/session/zmodem_watch.h"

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
    program_on_line& line;
    prompt_fn prompt;  // the console's prompt, for the files' names
  };

  explicit transfers(parts p) : parts_(std::move(p)) {}
  transfers(const transfers&) = delete;
  transfers& operator=(const transfers&) = delete;

  void send_files(const file_protocol& p);
  void receive_files() { receive("", ""); }
  // The far end asked for a receive with `request` (its bytes so far, which
  // rz is given first). False when none can start.
  bool receive_asked(const std::string& request);

 private:
  bool receive(const std::string& request, const std::string& started_by);

  parts parts_;
  receive_outcome outcome_;
};

}  // namespace host
