/*
 * Opens pseudo-terminals until one comes up with a wanted number. Those with lower numbers are
 * kept open in held, so that the next one opened gets another number. Any other miss is closed,
 * and the caller's meanwhile runs before the next try, giving it a chance to let the number go.
 */
#include "tests/support/pty_reuse.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

namespace {

// "/dev/pts/7" gives 7.
long number_of(const std::string& pts) {
  return std::stol(pts.substr(pts.rfind('/') + 1));
}

}  // namespace

other_terminal::other_terminal() {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("posix_openpt failed");
  }
  path = ptsname(master);
  slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  fcntl(master, F_SETFL, O_NONBLOCK);
}

other_terminal::~other_terminal() {
  close(slave);
  close(master);
}

std::unique_ptr<other_terminal> take_pty_number(const std::string& path,
                                                std::vector<std::unique_ptr<other_terminal>>& held,
                                                std::chrono::milliseconds timeout,
                                                const std::function<void()>& meanwhile) {
  const long wanted = number_of(path);
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto pty = std::make_unique<other_terminal>();
    long got = number_of(pty->path);
    if (got == wanted) return pty;
    // With 256 held, a lower number too is closed and tried again.
    if (got < wanted && held.size() < 256) {
      held.push_back(std::move(pty));  // a lower number was free: keep it out of the way
      continue;
    }
    pty.reset();
    meanwhile();
    usleep(200);
  }
  // What was put in held stays open after a timeout or a success, until the caller drops it.
  return nullptr;
}

}  // namespace test_support
