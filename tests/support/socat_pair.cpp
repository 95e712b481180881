/*
 * Keeps one socat process whose ptys are reached through links in a scratch directory. The
 * directory and the link paths last as long as the object, while stop() and start() only replace
 * the process, so device() and far() stay the same across restart().
 */
#include "tests/support/socat_pair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "tests/support/deadline.h"

namespace test_support {

socat_pair::socat_pair(const std::string& far_address)
    : far_address_(far_address),
      dir_("serterm-pty"),
      device_((dir_ / "device").string()),
      far_((dir_ / "far").string()) {
  start();
}

void socat_pair::start() {
  std::string a = "pty,raw,echo=0,link=" + device_;
  std::string b = far_address_.empty() ? "pty,raw,echo=0,link=" + far_ : far_address_;
  socat_ = std::make_unique<child_process>(std::vector<std::string>{"socat", a, b});
  struct stat st;
  auto made = [&] {
    // stat() follows the link, so a link whose pty is gone does not count as made. With a far
    // address there is no second link to wait for.
    return stat(device_.c_str(), &st) == 0 &&
           (!far_address_.empty() || stat(far_.c_str(), &st) == 0);
  };
  bool ended = false;
  eventually(
      [&] {
        ended = socat_->wait(std::chrono::milliseconds(0)) >= 0;
        return ended || made();
      },
      std::chrono::seconds(5));
  // Asked once more here because the wait also ends on time-out; a socat that has ended fails even
  // if its links are there.
  if (!ended && made()) return;
  stop();
  throw std::runtime_error("socat did not make its ptys (is socat installed?)");
}

socat_pair::~socat_pair() {
  stop();
}

void socat_pair::restart() {
  stop();
  start();
}

void socat_pair::stop() {
  socat_.reset();
}

int socat_pair::open_far() const {
  return open(far_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

std::string stty_settings(const std::string& device) {
  std::string out;
  if (FILE* p = popen(("stty -a -F " + device + " 2>&1").c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

}  // namespace test_support
