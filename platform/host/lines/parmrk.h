// Decoding what a tty with INPCK and PARMRK set hands to read(2).
//
// With IGNPAR, ISTRIP, IGNBRK and BRKINT clear, the kernel marks each byte it
// took in with an error, and each break, in the byte stream itself:
//   \377 \0 \0   a break
//   \377 \0 X    byte X, received with a parity or a framing error
//   \377 \377    a byte 0xFF received without error
// and passes every other byte as it is. Which of the two errors it was the
// kernel does not say, so the decoder is told whether the frame has a parity
// bit: if it has, the error is taken for a parity error, else for a framing
// error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/line.h"

namespace host {

class parmrk_decoder {
 public:
  // Decodes the n bytes of one read into out, which has room for n, and
  // returns how many came out. A sequence cut off at the end of one read is
  // finished by the next. A \377 followed by anything but \0 or \377 (which
  // the kernel never sends) is dropped and the byte after it taken as it is.
  size_t decode(const uint8_t* in, size_t n, pc::rx_byte* out);

  void set_parity_enabled(bool enabled) { error_mark_ = enabled ? pc::rx_parity : pc::rx_framing; }
  // Forgets a sequence cut off by the last read (the line was closed).
  void reset() { state_ = state::plain; }

 private:
  enum class state : uint8_t { plain, after_mark, after_mark_zero };

  state state_ = state::plain;
  uint8_t error_mark_ = pc::rx_framing;
};

}  // namespace host
