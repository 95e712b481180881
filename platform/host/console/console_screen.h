// The console's output as the machine's screen: what the program writes to
// standard output goes to the terminal without ever blocking the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/pc/console.h"
#include "platform/pc/machine.h"

namespace host {

class console_screen final : public pc::screen {
 public:
  // What waits beyond what the terminal took; the program's writes wait in
  // the machine (which serves the line meanwhile) once this is full.
  static constexpr size_t queue_limit = 8192;

  // Writes to `fd` (non-blocking), which it owns.
  explicit console_screen(int fd);
  ~console_screen() override;
  console_screen(const console_screen&) = delete;
  console_screen& operator=(const console_screen&) = delete;

  pc::line_wait wait() const override;
  void service(short revents) override;
  size_t put(const uint8_t* bytes, size_t n) override;
  void abandon() override { queue_.clear(); }

  // Called each time the terminal is handed a cursor-position query
  // (ESC [ 6 n): its answer will come back as if typed.
  void on_position_query(std::function<void()> asked) { asked_ = std::move(asked); }
  int fd() const { return fd_; }

 private:
  size_t write_some(const uint8_t* bytes, size_t n);  // what the terminal took
  void look_for_queries(const uint8_t* bytes, size_t n);

  int fd_;
  bool gone_ = false;  // the terminal or the pipe's reader went away
  std::string queue_;
  std::function<void()> asked_;
  uint8_t query_seen_ = 0;  // how much of ESC [ 6 n the bytes written so far end with
};

// When standard output is not a regular file: a screen on a descriptor of
// its own for it, and the C runtime's stdout made a stream that writes
// through `m` and is flushed whenever the machine is about to sleep. A
// regular file keeps the runtime's own stream, written in blocks. Returns
// the screen, or nullptr for a file.
std::unique_ptr<console_screen> open_screen();
void install_screen_output(pc::machine& m);
// At the end: what is still buffered is given up to `grace` to reach the
// console, and the stream stops using the machine.
void finish_screen_output(pc::clock::duration grace);

}  // namespace host
