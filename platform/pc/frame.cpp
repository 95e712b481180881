#include "platform/pc/line.h"

#include <algorithm>

namespace pc {

uint32_t frame::baud() const {
  uint64_t cycles_per_bit = uint64_t{16} * std::max<uint32_t>(divisor, 1);
  return static_cast<uint32_t>(
      std::max<uint64_t>((crystal_hz + cycles_per_bit / 2) / cycles_per_bit, 1));
}

uint32_t frame::half_bits() const {
  uint32_t half = 2 * (1 + data_bits + (parity != pc::parity::none ? 1 : 0));
  return half + (stop_bits == 1 ? 2 : (data_bits == 5 ? 3 : 4));
}

clock::duration frame::char_time() const {
  // One bit lasts 16 * divisor cycles of the crystal.
  uint64_t cycles = uint64_t{half_bits()} * 8 * std::max<uint32_t>(divisor, 1);
  return std::chrono::nanoseconds(cycles * 1'000'000'000ULL / crystal_hz);
}

}  // namespace pc
