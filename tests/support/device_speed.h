// The speed a serial device runs at, as the kernel holds it.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// The output speed of the tty at `path` (any rate, read with TCGETS2); 0
// when it cannot be read.
uint32_t device_speed(const std::string& path);

}  // namespace test_support
