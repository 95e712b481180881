// A program run on the line (a file protocol's, lrzsz's sz, sb, sx and rz,
// or the user's command): the breakout box hands it the line, its standard
// input taking what the line brings and its standard output going on the
// line, and takes the line back when it ends. Its standard error is the
// terminal's (lrzsz's progress). Nothing here waits: its descriptors are
// served in the machine's sleeps, as a chore.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/base/shell_words.h"
#include "platform/host/lines/hand_over.h"
#include "platform/pc/chore.h"
#include "platform/pc/line.h"

namespace host {

// How a program ended: its exit status, or the signal that ended it.
struct program_end {
  bool signalled = false;
  int code = 0;  // the status, or the signal's number
  bool ok() const { return !signalled && code == 0; }
  // As a shell gives it: the status, or 128 + the signal's number.
  int status() const { return signalled ? 128 + code : code; }
  // "exited with status 130", "was ended by signal 9".
  std::string words() const;
};

class program_run final : public pc::chore, public line_taker {
 public:
  using ended = std::function<void(const program_end& how)>;
  // Each byte as it passes, the line's (`from_line`) and the program's.
  using watch = std::function<void(bool from_line, uint8_t byte)>;

  program_run() = default;
  ~program_run() override { stop(); }
  program_run(const program_run&) = delete;
  program_run& operator=(const program_run&) = delete;

  // The program of `argv` (argv[0] looked up in PATH), in the current
  // directory; false with `error` when it cannot be started. `output`
  // is called when it has written bytes for the line, or has read enough
  // to take the line's again, `done` once it has ended and its bytes have
  // all been taken.
  bool start(const std::vector<std::string>& argv, std::function<void()> output, ended done,
             std::string& error);
  // Told of every byte both ways; nullptr: nobody.
  void set_watch(watch w) { watch_ = std::move(w); }
  bool running() const { return pid_ > 0 || !done_told_; }
  // Asks it to stop (SIGINT: lrzsz then cancels the transfer with the far
  // end, and ends).
  void cancel() override;

  // For the box: what the line brought, while it has room.
  bool has_room() const override { return to_program_.size() < buffer_limit; }
  void give(uint8_t byte) override {
    if (watch_) watch_(true, byte);
    to_program_.push_back(static_cast<char>(byte));
  }
  // What it wrote for the line.
  std::string& output() override { return from_program_; }

  bool idle() const override { return !running(); }
  pc::clock::time_point before_sleep(std::vector<pc::wait_slot>& slots) override;
  void after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) override;

  // Whether `program` can be run: executable, and found in PATH unless
  // it names a path.
  static bool installed(const std::string& program);

 private:
  static constexpr size_t buffer_limit = 64 * 1024;

  // Ends a program still running: SIGTERM, and SIGKILL when it has not
  // ended half a second later. Its end is not told.
  void stop();
  void read_output();
  void write_input();
  void reap();
  void close_fds();

  pid_t pid_ = -1;
  int pidfd_ = -1;    // readable once it has ended
  int to_fd_ = -1;    // its standard input
  int from_fd_ = -1;  // its standard output
  std::string to_program_, from_program_;
  program_end end_;
  bool done_told_ = true;
  std::function<void()> output_;
  ended done_;
  watch watch_;
};

}  // namespace host
