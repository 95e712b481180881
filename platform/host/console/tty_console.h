// The user's console: stdin in raw input mode, decoded into PC keystrokes.
#pragma once

#include "platform/host/console/key_decoder.h"
#include "platform/host/console/key_source.h"

namespace host {

class tty_console final : public key_source {
 public:
  // Puts a terminal on `fd` into raw input mode (no echo, no signals from
  // keys, no flow control, no CR/LF mapping), leaving output processing as
  // the user had it. Any other stdin is read as it comes.
  explicit tty_console(int fd);
  ~tty_console() override;  // restores the terminal

  pc::io_wait wait() const override;
  bool service(short revents) override;
  bool next_typed(uint16_t& word, std::string& bytes) override { return decoder_.pop(word, bytes); }
  bool ended() const override { return ended_ && !is_tty_; }
  void keyboard_full() override;
  // The far end asked the terminal where its cursor is: its answer is no key.
  void expect_position_report() { decoder_.expect_position_report(pc::clock::now()); }

  void restore();  // the terminal as it was found; also for the end of the program
  void make_raw();

  // For a fatal signal: the terminal as it was found, with one async-signal-safe call.
  static void emergency_restore();

 private:
  int fd_;
  bool is_tty_;
  bool ended_ = false;
  bool told_full_ = false;
  key_decoder decoder_;
};

}  // namespace host
