// A line as the host's breakout box sees it: the model's line, and what the
// box can do on it besides (a break of its own, DTR and RTS, the modem
// lines read back), which differs from one kind of line to the next.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc/line.h"

namespace host {

// The RS-232 control and status lines, as the line has them now.
struct modem_lines {
  bool dtr = false, rts = false;                           // outputs, as on the wire
  bool cts = false, dsr = false, dcd = false, ri = false;  // inputs
  bool inputs_known = true;  // false: the far end has not reported them yet
};

// Flow control on the wire: none, RTS/CTS, or XON/XOFF.
enum class flow : uint8_t { none, hard, soft };

class host_line : public pc::line {
 public:
  // A USB adapter's latency timer, at its usual setting: bytes read from
  // the host may have come off the wire that long before.
  static constexpr pc::clock::duration usual_transit = std::chrono::milliseconds(16);

  pc::clock::duration transit() const override { return usual_transit; }
  // What the line is, for a notice: "socket://", "loop://", "a device".
  virtual const char* kind() const = 0;
  // Whether the line carries a break, and DTR and RTS, to the far end.
  virtual bool has_break() const { return false; }
  virtual bool has_modem_control() const { return false; }
  // The modem lines now; false on a line that has none.
  virtual bool read_modem_lines(modem_lines&) { return false; }
  // Flow control done by the line (its kernel, its port server), kept for a
  // line that comes back; false where the line has none to do, and nothing
  // changes.
  virtual bool set_flow(flow) { return false; }
  // What of the frame and flow the line did not take, as it read them back
  // last ("7 data bits, even parity"); empty when it took everything.
  virtual std::string not_taken() const { return {}; }
  // False while the line is lost (unplugged, the connection dropped).
  virtual bool up() const { return true; }
};

}  // namespace host
