#include "platform/host/base/printable.h"

#include <cstdint>
#include <cstdio>

namespace host {

namespace {

void escape(std::string& out, uint8_t byte) {
  char hex[5];
  snprintf(hex, sizeof hex, "\\x%02x", byte);
  out += hex;
}

// The length of the well-formed UTF-8 sequence at the start of `text` that
// encodes a character other than a C1 control, or 0.
size_t printable_sequence(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(0);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  uint8_t second = byte(1);
  if (lead == 0xC2 && second < 0xA0) return 0;   // U+0080..U+009F, C1
  if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
  if (lead == 0xED && second >= 0xA0) return 0;  // surrogates
  if (lead == 0xF0 && second < 0x90) return 0;   // overlong
  if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
    } else if (size_t n = b >= 0x80 ? printable_sequence(text.substr(i)) : 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      escape(out, b);
      ++i;
    }
  }
  return out;
}

}  // namespace host
