// Puts stderr into a file while it lives, so that the notices written to it
// can be read back.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace test_support {

class stderr_capture {
 public:
  stderr_capture();
  ~stderr_capture();
  stderr_capture(const stderr_capture&) = delete;
  stderr_capture& operator=(const stderr_capture&) = delete;

  // Everything written so far.
  std::string text() const;
  // What came after the first `seen` bytes; `seen` then counts them all.
  std::string since(size_t& seen) const;
  // How many times the line "serterm: <notice>" was written.
  size_t count(const std::string& notice) const;

 private:
  FILE* file_;
  int saved_;
};

}  // namespace test_support
