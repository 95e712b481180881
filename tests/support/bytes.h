// Test data made of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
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

// `n` bytes of any value, the same for the same `seed`: data a transfer or
// a pipe must carry byte for byte.
inline std::string random_bytes(size_t n, uint32_t seed = 2217) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

}  // namespace test_support
