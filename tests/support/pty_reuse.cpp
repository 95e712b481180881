#include "tests/support/pty_reuse.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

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

other_terminal* open_pty_at(const std::string& path,
                            std::vector<std::unique_ptr<other_terminal>>& opened) {
  for (int i = 0; i < 64; ++i) {
    opened.push_back(std::make_unique<other_terminal>());
    if (opened.back()->path == path) return opened.back().get();
  }
  return nullptr;
}

}  // namespace test_support
