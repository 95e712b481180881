// The console's output as the machine's screen: what the program writes to
// standard output goes to the terminal without ever blocking the program,
// through the views the user turned on; the host's notices and the local
// echo share the same stream, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/host/console/views.h"
#include "platform/pc/console.h"
#include "platform/pc/machine.h"

namespace host {

class console_screen final : public pc::screen {
 public:
  // What waits beyond what the terminal took; the program's writes wait in
  // the machine (which serves the line meanwhile) once this is full.
  static constexpr size_t queue_limit = 8192;
  // The echo and the notices never wait; past this much waiting, the echo
  // is let go (a console stopped for minutes while a send runs).
  static constexpr size_t echo_limit = 1 << 20;

  // Writes to `fd` (non-blocking), which it owns.
  explicit console_screen(int fd);
  ~console_screen() override;
  console_screen(const console_screen&) = delete;
  console_screen& operator=(const console_screen&) = delete;

  pc::io_wait wait() const override;
  void service(short revents) override;
  // The program's output.
  size_t put(const uint8_t* bytes, size_t n) override;
  void abandon() override { queue_.clear(); }
  void beep() override;
  // Control bytes that move no cursor (a bell, reverse video on or off).
  void control(const char* bytes);
  // Hands the program's buffered output over, unless the machine sleeps
  // inside a write of that very output.
  void before_sleep() override;

  host::views& views() { return views_; }
  // Bytes that went out on the line, shown as the far end's bytes are.
  void echo(const uint8_t* bytes, size_t n);
  // A line of the host's own (a notice), never through the views, on a line
  // of its own: after a line end if the screen's last byte left the cursor
  // mid-line.
  void say(const std::string& line);
  // Text of the host's own where the cursor is (a prompt of the console's,
  // what is typed at it), never through the views.
  void show(const std::string& text);
  // At the end: the terminal is left at the start of a line.
  void end_line();

  // Called each time the terminal is handed a cursor-position query
  // (ESC [ 6 n): its answer will come back as if typed.
  void on_position_query(std::function<void()> asked) { asked_ = std::move(asked); }
  int fd() const { return fd_; }

  // The C runtime's stdout becomes a stream that writes through `m` to this
  // screen, and is flushed whenever the machine is about to sleep.
  void take_program_output(pc::machine& m);
  // At the end: what is still buffered is given up to `grace` to reach the
  // console, and the stream stops using the machine.
  void finish_program_output(pc::clock::duration grace);

 private:
  static ssize_t write_program_output(void* self, const char* buffer, size_t n);
  size_t write_some(const uint8_t* bytes, size_t n);  // what the terminal took
  void look_for_queries(const uint8_t* bytes, size_t n);
  // Writes what it can of `text` after what is queued, and queues the rest.
  void send(const char* text, size_t n);

  int fd_;
  bool gone_ = false;  // the terminal or the pipe's reader went away
  std::string queue_;
  std::string rendered_;  // the views' output, reused
  host::views views_;
  bool mid_line_ = false;  // the last byte shown left the cursor mid-line
  std::function<void()> asked_;
  uint8_t query_seen_ = 0;          // how much of ESC [ 6 n the bytes written so far end with
  pc::machine* machine_ = nullptr;  // while it takes the program's output
  FILE* program_stream_ = nullptr;
  bool in_program_write_ = false;  // the machine may sleep inside one: no flush then
};

// Standard output as the screen, on a descriptor of its own. A regular file
// keeps the runtime's own stream, written in blocks, unless a view is on (it
// then goes through the views too). Returns the screen, or nullptr.
std::unique_ptr<console_screen> open_screen(bool views_on);

}  // namespace host
