// Test data made of bytes.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// Every byte value from 0 to 255 in order, `times` over.
inline std::string all_byte_values(size_t times = 1) {
  std::string s;
  for (size_t t = 0; t < times; ++t) {
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  return s;
}

// `n` printable bytes ('!' to '~') in a fixed order that does not repeat
// soon, so that a byte lost or out of place shows; with `line` > 0 every
// line-th byte is a line feed instead.
inline std::string printable_text(size_t n, size_t line = 0) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    bool line_end = line > 0 && i % line == line - 1;
    s += line_end ? '\n' : static_cast<char>(0x21 + (i * 7 + i / 94) % 94);
  }
  return s;
}

}  // namespace test_support
