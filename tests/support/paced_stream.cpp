/*
 * Works out from the time since construction how many bytes are due, and writes the shortfall.
 */
#include "tests/support/paced_stream.h"

#include <unistd.h>

namespace test_support {

paced_stream::paced_stream(int fd, double bytes_per_second, size_t lead)
    : fd_(fd), rate_(bytes_per_second), lead_(lead), start_(std::chrono::steady_clock::now()) {}

void paced_stream::pump() {
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  // With the defaults, half a second makes 64 + 480 = 544 due.
  size_t due = lead_ + static_cast<size_t>(elapsed.count() * rate_);
  std::string more;
  for (size_t i = sent_.size(); i < due; ++i) more += static_cast<char>('a' + i % 26);
  if (more.empty()) return;
  ssize_t n = write(fd_, more.data(), more.size());
  // After a short write the rest is made again next time, with the same letters.
  if (n > 0) sent_.append(more, 0, static_cast<size_t>(n));
}

}  // namespace test_support
