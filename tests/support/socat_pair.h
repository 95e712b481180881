// A pair of connected pseudo-terminals made by socat, for tests that need a
// serial device with a far end: `device` is handed to the code under test,
// `far` is opened by the test to play the other side of the wire.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace test_support {

class socat_pair {
 public:
  // Starts socat and waits until the links exist. With `far_address`, a socat
  // address such as "EXEC:prog,pty,...", that is the far end instead of a pty.
  explicit socat_pair(const std::string& far_address = "");
  ~socat_pair();
  socat_pair(const socat_pair&) = delete;
  socat_pair& operator=(const socat_pair&) = delete;

  const std::string& device() const { return device_; }
  const std::string& far() const { return far_; }
  // Opens the far end raw (O_RDWR | O_NOCTTY | O_NONBLOCK); the fd is the caller's.
  int open_far() const;
  // socat's process, which has both ptys open while it runs.
  pid_t pid() const { return socat_ ? socat_->pid() : -1; }
  void stop();     // ends socat: both ptys vanish
  void restart();  // stops socat if it runs and starts a new one: new ptys at the same links

 private:
  void start();

  std::string far_address_;
  scratch_dir dir_;  // the links to the ptys; removed once socat_ has ended
  std::string device_, far_;
  std::unique_ptr<child_process> socat_;
};

// What `stty -a` says of a device (or its error message).
std::string stty_settings(const std::string& device);

}  // namespace test_support
