#include "platform/host/lines/parmrk.h"

#include <bit>
#include <cstring>

namespace host {

namespace {

// Each byte of `in` as an unmarked rx_byte. Four at a time where an
// rx_byte's value is the low byte of a 16-bit word: each byte of a 32-bit
// load spread to a word of its own.
void copy_unmarked(const uint8_t* in, size_t n, pc::rx_byte* out) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little && sizeof(pc::rx_byte) == 2) {
    for (; i + 4 <= n; i += 4) {
      uint32_t four;
      std::memcpy(&four, in + i, 4);
      uint64_t words = four;
      words = (words | words << 16) & 0x0000FFFF0000FFFFu;
      words = (words | words << 8) & 0x00FF00FF00FF00FFu;
      std::memcpy(static_cast<void*>(out + i), &words, 8);
    }
  }
  for (; i < n; ++i) out[i] = {in[i], 0};
}

}  // namespace

size_t parmrk_decoder::decode(const uint8_t* in, size_t n, pc::rx_byte* out) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = in[i];
    switch (state_) {
      case state::plain:
        if (byte == 0xff) {
          state_ = state::after_mark;
          break;
        }
        // Unmarked bytes are nearly all there is: they are copied in a
        // run, up to the next mark.
        {
          const uint8_t* run = in + i;
          const void* mark = std::memchr(run, 0xff, n - i);
          size_t length =
              mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - run) : n - i;
          copy_unmarked(run, length, out + count);
          count += length;
          i += length - 1;
        }
        break;
      case state::after_mark:
        if (byte == 0) {
          state_ = state::after_mark_zero;
        } else {
          // \377 \377 is a real 0xFF; anything else after a lone \377 cannot
          // come from the kernel and is taken as it is.
          out[count++] = {byte, 0};
          state_ = state::plain;
        }
        break;
      case state::after_mark_zero:
        out[count++] = byte == 0 ? pc::rx_byte{0, pc::rx_break} : pc::rx_byte{byte, error_mark_};
        state_ = state::plain;
        break;
    }
  }
  return count;
}

}  // namespace host
