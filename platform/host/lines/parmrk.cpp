#include "platform/host/lines/parmrk.h"

namespace host {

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
        out[count++] = {byte, 0};
        while (i + 1 < n && in[i + 1] != 0xff) out[count++] = {in[++i], 0};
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
