// A text file sent line by line through the breakout box, each line once
// the far end is ready for it: after a line end, until the prompt it is
// given has come (or, with none, until the line has been quiet for the
// quiet time). The program runs on and shows the far end's answers; the
// keys typed meanwhile wait until the send has ended, Ctrl+C stops it.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/console/menu.h"
#include "platform/host/lines/breakout_box.h"
#include "platform/pc/chore.h"

namespace host {

class text_send final : public pc::chore {
 public:
  using prompt_fn =
      std::function<void(const std::string& text, std::function<void(const std::string&)> done)>;
  struct settings {
    std::string prompt;  // empty: a quiet line is the far end's prompt
    pc::clock::duration prompt_timeout = std::chrono::seconds(10);
    pc::clock::duration quiet_time = pc::polls_per_quiet_time * pc::default_poll_time;
    unsigned omap = 0;  // byte_map bits, as the UART's bytes are mapped
  };
  struct parts {
    breakout_box& box;
    menu_console& keys;
    prompt_fn prompt;
    std::function<bool()> line_taken;  // a transfer or a command has the line
    settings with;
    std::function<void(const std::string&)> traced_event;  // nullptr: no trace
  };

  explicit text_send(parts p);
  ~text_send() override;
  text_send(const text_send&) = delete;
  text_send& operator=(const text_send&) = delete;

  // Ctrl+T a: asks for the file's name, and sends it.
  void ask();
  bool running() const { return file_ != nullptr; }

  bool idle() const override { return !running(); }
  pc::clock::time_point before_sleep(std::vector<pc::wait_slot>& slots) override;
  void after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) override;

 private:
  void start(const std::string& path);
  void received(const uint8_t* bytes, size_t n);
  void send_next_line();
  void advance(pc::clock::time_point now);
  void finish(const std::string& how);
  pc::clock::time_point ready_at() const;

  parts parts_;
  std::string name_;
  FILE* file_ = nullptr;
  bool line_out_ = false;     // the line's bytes have all gone on the wire
  bool prompt_seen_ = false;  // since the last line end went out
  std::vector<size_t> fail_;  // the prompt's failure function, for matching across reads
  size_t matched_ = 0;        // how much of the prompt the last bytes were
  pc::clock::time_point started_at_{}, line_sent_at_{}, last_received_{};
  unsigned lines_ = 0;
  size_t bytes_ = 0;
};

}  // namespace host
