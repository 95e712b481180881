/*
 * Swaps descriptor 2 for a temporary file and puts the saved one back at the end, so it catches
 * what goes through stdio and what is written straight to the descriptor.
 */
#include "tests/support/stderr_capture.h"

#include <unistd.h>

#include <algorithm>

namespace test_support {

stderr_capture::stderr_capture() : file_(tmpfile()) {
  // What is still buffered belongs to the old stderr and must go there before the switch.
  fflush(stderr);
  saved_ = dup(2);
  dup2(fileno(file_), 2);
}

stderr_capture::~stderr_capture() {
  fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  fclose(file_);
}

std::string stderr_capture::text() const {
  fflush(stderr);
  std::string all;
  char buf[512];
  ssize_t n;
  // Descriptor 2 shares its file offset with file_; pread leaves that offset alone, so later
  // notices still go to the end.
  for (off_t at = 0; (n = pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n) {
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

std::string stderr_capture::since(size_t& seen) const {
  std::string all = text();
  std::string fresh = all.substr(std::min(seen, all.size()));
  seen = all.size();
  return fresh;
}

size_t stderr_capture::count(const std::string& notice) const {
  std::string all = text(), line = "serterm: " + notice + "\n";
  size_t n = 0;
  for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
  return n;
}

}  // namespace test_support
