// An unbroken stream from the far end of a line: bytes written at the wire's
// pace with a lead, so that a test that turns away for a while still leaves
// the line busy.
#pragma once

#include <chrono>
#include <string>

namespace test_support {

class paced_stream {
 public:
  // Into `fd` (non-blocking), at `bytes_per_second`, `lead` bytes ahead.
  explicit paced_stream(int fd, double bytes_per_second = 960, size_t lead = 64);

  // Writes what is due by now. A far end that went away takes nothing more.
  void pump();
  // Everything written so far: letters a to z, over and over.
  const std::string& sent() const { return sent_; }

 private:
  int fd_;
  double rate_;
  size_t lead_;
  std::chrono::steady_clock::time_point start_;
  std::string sent_;
};

}  // namespace test_support
