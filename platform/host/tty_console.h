// The user's console: stdin in raw input mode, decoded into PC keystrokes.
#pragma once

#include "platform/host/key_decoder.h"
#include "platform/pc/console.h"

namespace host {

class tty_console final : public pc::console {
 public:
  // Puts a terminal on `fd` into raw input mode (no echo, no signals from
  // keys, no flow control, no CR/LF mapping), leaving output processing as
  // the user had it. Any other stdin is read as it comes.
  explicit tty_console(int fd);
  ~tty_console() override;  // restores the terminal

  int fd() const override { return ended_ ? -1 : fd_; }
  pc::clock::time_point deadline() const override { return decoder_.deadline(); }
  bool service(short revents) override;
  bool next_key(uint16_t& word) override { return decoder_.pop(word); }

  void restore();  // the terminal as it was found; also for the end of the program
  void make_raw();

  // For a fatal signal: the terminal as it was found, with one async-signal-safe call.
  static void emergency_restore();

 private:
  int fd_;
  bool is_tty_;
  bool ended_ = false;
  key_decoder decoder_;
};

}  // namespace host
