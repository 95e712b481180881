/*
 * Repeats write until all is taken, the descriptor takes no more for now, or a write fails.
 */
#include "platform/host/base/write_some.h"

#include <unistd.h>

#include <cerrno>

namespace host {

size_t write_some(int fd, const char* data, size_t size, int& error) {
  error = 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write returning 0 sets no errno, hence EIO.
      if (n == 0 || errno != EAGAIN) error = n < 0 ? errno : EIO;
      break;
    }
  }
  return done;
}

}  // namespace host
