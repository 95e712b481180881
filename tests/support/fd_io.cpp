/*
 * Moves bytes through a descriptor, waiting in poll when it is not ready. read_for returns what it
 * has so far at the deadline, at end of file or on a read error, so callers must check the length;
 * write_all throws on such an error.
 */
#include "tests/support/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tests/support/deadline.h"

namespace test_support {

std::string read_for(int fd, size_t want, int timeout_ms) {
  std::string got;
  const auto end = deadline_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < want) {
    int left = ms_until(end);
    if (left == 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupting signal goes back to the deadline check.
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    // May take more than was wanted: with want 1, up to 4096 bytes come back.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return got;
}

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error("write failed");
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

}  // namespace test_support
