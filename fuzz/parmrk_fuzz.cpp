// Feeds the PARMRK decoder any bytes, cut into reads of any sizes.
//
// The input: one byte of flags (bit 0: the frame has a parity bit), one byte
// seeding the read sizes (1 to 16 bytes each), then the bytes a tty hands
// over. Checked: no read gives more bytes out than it took in (the output
// buffers are exactly that big, so the sanitizer sees any write past them),
// and the bytes out do not depend on where the reads were cut.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/host/lines/parmrk.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

std::vector<pc::rx_byte> decode(bool parity, const uint8_t* in, size_t n, uint32_t seed) {
  host::parmrk_decoder decoder;
  decoder.set_parity_enabled(parity);
  std::vector<pc::rx_byte> all;
  while (n > 0) {
    size_t length = n;
    if (seed != 0) {
      seed = seed * 1103515245 + 12345;
      length = std::min<size_t>(n, 1 + (seed >> 16) % 16);
    }
    std::vector<pc::rx_byte> out(length);
    size_t got = decoder.decode(in, length, out.data());
    check(got <= length);
    all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(got));
    in += length;
    n -= length;
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool parity = data[0] & 1;
  uint32_t seed = data[1] | 0x100u;  // never 0: 0 is one read of everything
  auto whole = decode(parity, data + 2, size - 2, 0);
  auto cut = decode(parity, data + 2, size - 2, seed);
  check(whole.size() == cut.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    check(whole[i].value == cut[i].value && whole[i].marks == cut[i].marks);
    uint8_t allowed = parity ? pc::rx_parity | pc::rx_break : pc::rx_framing | pc::rx_break;
    check((whole[i].marks & ~allowed) == 0);
  }
  return 0;
}
