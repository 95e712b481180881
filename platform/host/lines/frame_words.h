// The words a notice uses for the parts of a frame, the same on every line:
// "9600 baud", "7 data bits", "mark parity", "1.5 stop bits"; without their
// name, the bare value ("9600", "7", "mark", "1.5"); and the frame in short,
// as serial tools write it ("8N1").
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/lines/host_line.h"
#include "platform/pc/line.h"

namespace host {

inline std::string baud_words(uint32_t rate, bool named = true) {
  return std::to_string(rate) + (named ? " baud" : "");
}

inline std::string data_bits_words(unsigned bits, bool named = true) {
  return std::to_string(bits) + (named ? " data bits" : "");
}

inline std::string parity_words(pc::parity p, bool named = true) {
  static const char* const names[] = {"none", "odd", "even", "mark", "space"};
  std::string v = names[static_cast<int>(p)];
  if (!named) return v;
  return p == pc::parity::none ? "no parity" : v + " parity";
}

inline std::string stop_bits_words(pc::stop_bits s, bool named = true) {
  static const char* const values[] = {"1", "1.5", "2"};  // one, one and a half, two
  std::string v = values[static_cast<int>(s)];
  if (!named) return v;
  return v + (s == pc::stop_bits::one ? " stop bit" : " stop bits");
}

// "RTS/CTS flow", "XON/XOFF flow", "no flow control"; without the name, the
// bare value ("RTS/CTS", "XON/XOFF", "none").
inline std::string flow_words(flow f, bool named = true) {
  static const char* const values[] = {"none", "RTS/CTS", "XON/XOFF"};
  std::string v = values[static_cast<int>(f)];
  if (!named) return v;
  return f == flow::none ? "no flow control" : v + " flow";
}

// Hard flow asked of a line that has no modem lines to do it with.
inline std::string no_hard_flow_text(const char* line_kind) {
  return std::string("RTS/CTS flow: not on this line (") + line_kind +
         "), which has no modem lines";
}

// "8N1", "7E2", "5O1.5": data bits, parity letter, stop bits.
inline std::string frame_short(const pc::frame& f) {
  static const char parity_letters[] = "NOEMS";  // none odd even mark space
  std::string text = std::to_string(f.data_bits);
  text += parity_letters[static_cast<int>(f.parity)];
  text += stop_bits_words(f.stop_bits, false);
  return text;
}

}  // namespace host
