// Reading and writing a descriptor with a bound: the far end of a line as a
// test plays it.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// Reads from fd until `want` bytes came or `timeout_ms` passed.
std::string read_for(int fd, size_t want, int timeout_ms);
// Writes all of `bytes` to fd (which may be non-blocking).
void write_all(int fd, const std::string& bytes);

}  // namespace test_support
