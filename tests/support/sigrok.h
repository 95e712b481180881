// sigrok's UART decoder run over a VCD file, as a user would run it: what
// it reads back out of one wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct decoded_char {
  int64_t start;  // the start bit's time, in the file's steps
  uint8_t value;
  bool parity_error = false;
};

struct uart_decode {
  std::vector<decoded_char> chars;
  int breaks = 0;
  int framing_errors = 0;
  bool ran = false;  // sigrok-cli ran and read the file
  std::string bytes() const;
};

// Decodes `wire` ("TX" or "RX") of `vcd` at `baud`, with the decoder's
// `parity` (none, odd, even, zero, one) and `data_bits`.
uart_decode sigrok_uart(const std::string& vcd, const std::string& wire, uint32_t baud,
                        const std::string& parity = "none", int data_bits = 8);

}  // namespace test_support
