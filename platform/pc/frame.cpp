/*
 * Derives speed and character time from the divisor latch and the frame format, in integers
 * throughout.
 */
#include "platform/pc/line.h"

#include <algorithm>

namespace pc {

namespace {

uint32_t half_bits_of(stop_bits s) {
  switch (s) {
    case stop_bits::one:
      return 2;
    case stop_bits::one_and_a_half:
      return 3;
    case stop_bits::two:
      break;
  }
  return 4;
}

}  // namespace

uint32_t frame::divisor() const {
  return latch ? latch : 65536;
}

uint32_t frame::baud() const {
  // A latch of 12 gives 1,843,200 / 192 = 9600.
  return static_cast<uint32_t>(std::max<uint64_t>(crystal_hz / (16 * uint64_t{divisor()}), 1));
}

uint32_t frame::half_bits() const {
  uint32_t half = 2 * (1 + data_bits + (parity != pc::parity::none ? 1 : 0));
  return half + half_bits_of(stop_bits);
}

clock::duration frame::char_time() const {
  // One bit lasts 16 * divisor cycles of the crystal.
  uint64_t cycles = uint64_t{half_bits()} * 8 * divisor();
  // At the defaults, 20 half bits * 8 * 12 = 1,920 cycles, about 1.04 ms. Multiplying first keeps
  // the fraction of a second, and needs the 64 bits.
  return std::chrono::nanoseconds(cycles * 1'000'000'000ULL / crystal_hz);
}

}  // namespace pc
