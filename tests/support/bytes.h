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

}  // namespace test_support
