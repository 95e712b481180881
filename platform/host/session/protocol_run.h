// A file protocol program (lrzsz's sz, sb, sx and rz) run on the line: the
// breakout box hands it the line, its standard input taking what the line
// brings and its standard output going on the line, and takes the line
// back when it ends. Its progress goes to the terminal on its standard
// error. Nothing here waits: its descriptors are served in the machine's
// sleeps, as a chore.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/lines/hand_over.h"
#include "platform/pc/chore.h"
#include "platform/pc/line.h"

namespace host {

class protocol_run final : public pc::chore, public line_taker {
 public:
  // How a run ended: 0, or the exit status; for a signal, 128 + N.
  using ended = std::function<void(int status)>;

  protocol_run() = default;
  ~protocol_run() override;  // a program still running is ended
  protocol_run(const protocol_run&) = delete;
  protocol_run& operator=(const protocol_run&) = delete;

  // The program of `argv` (argv[0] looked up in PATH), in the current
  // directory; false with `error` when it cannot be started. `output`
  // is called when it has written bytes for the line, or has read enough
  // to take the line's again, `done` once it has ended and its bytes have
  // all been taken.
  bool start(const std::vector<std::string>& argv, std::function<void()> output, ended done,
             std::string& error);
  bool running() const { return pid_ > 0 || !done_told_; }
  // Asks it to stop (SIGINT: lrzsz then cancels the transfer with the far
  // end, and ends).
  void cancel() override;

  // For the box: what the line brought, while it has room.
  bool has_room() const override { return to_program_.size() < buffer_limit; }
  void give(uint8_t byte) override { to_program_.push_back(static_cast<char>(byte)); }
  // What it wrote for the line.
  std::string& output() override { return from_program_; }

  bool idle() const override { return !running(); }
  pc::clock::time_point before_sleep(std::vector<pc::wait_slot>& slots) override;
  void after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) override;

  // Whether `program` can be run: found in PATH and executable.
  static bool installed(const std::string& program);

 private:
  static constexpr size_t buffer_limit = 64 * 1024;

  void read_output();
  void write_input();
  void reap();
  void close_fds();

  pid_t pid_ = -1;
  int pidfd_ = -1;    // readable once it has ended
  int to_fd_ = -1;    // its standard input
  int from_fd_ = -1;  // its standard output
  std::string to_program_, from_program_;
  int status_ = 0;
  bool done_told_ = true;
  std::function<void()> output_;
  ended done_;
};

}  // namespace host
