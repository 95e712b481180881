// Another program run by a test: a far end (socat, ser2net) or serterm
// itself. Started at construction; ended, and waited for, at destruction at
// the latest.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

class child_process {
 public:
  // What the child does between fork and exec: where its standard
  // descriptors go, its directory. When one of those fails, it ends the child
  // with _exit(126).
  using setup = std::function<void()>;
  // The default setup: standard input, output and error on /dev/null.
  static void quiet();

  // Runs `argv`, argv[0] looked up in PATH unless it holds a slash. The
  // child is sent SIGTERM should the test process end first; it exits with
  // 127 when the program cannot be run.
  explicit child_process(const std::vector<std::string>& argv, const setup& in_child = quiet);
  ~child_process();  // stop()
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `sig`, unless the child has been waited for already.
  void signal(int sig) const;
  // Waits up to `timeout` for the child to end: its exit status, 128+N when
  // signal N ended it, -1 while it runs on.
  int wait(std::chrono::milliseconds timeout);
  // Sends `sig` unless the child has ended, and waits for the end: its status.
  int stop(int sig = SIGTERM);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace test_support
