// The command line, and the words a profile uses for the same settings: one
// table of options, read with getopt_long (so --bau and -qe work as users
// expect), each value checked by serterm's own rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/console/alert.h"
#include "platform/host/console/keyboard_modes.h"
#include "platform/host/console/views.h"
#include "platform/host/lines/auto_connect.h"
#include "platform/host/lines/breakout_box.h"
#include "platform/pc/clock.h"

namespace host {

struct options {
  uint32_t baud = 0;  // 0: the PC's own serial port, at the rate the program sets
  pc::clock::duration poll_time = pc::default_poll_time;
  std::string line;  // empty: the default
  // The console's views and echo, and what the box maps (byte_map bits).
  bool echo = false, timestamps = false, hex = false;
  unsigned imap = 0, omap = 0;
  stamp_format timestamp_format = stamp_format::time;
  std::optional<unsigned> emap;  // what the echo shows; none: as imap
  // The notices' and the menu's SGR parameters ("1", "38;5;208"); empty: plain.
  std::string color;
  alert_kind alert = alert_kind::none;  // at a line lost and back
  bool quiet = false;                   // no first line, no toggle notices
  // The breakout box holds these low from the open on.
  bool lower_dtr = false, lower_rts = false;
  // The wire's frame and flow, held by the box in place of the UART's.
  wire_frame wire;
  std::optional<host::flow> flow;
  // With no LINE: the newest serial port, or the next one plugged in.
  std::optional<host::auto_connect> auto_connect;
  std::string log, trace;     // the taps' files; empty: none
  std::string log_directory;  // where a log started from the menu goes; empty: here
  bool log_strip = false;
  bool log_append = false;  // accepted as tio's: the log is always appended to
  // Where the keys go, and how they are read.
  key_mode keys = key_mode::pc;
  input_mode input = input_mode::normal;
  std::string vcd;          // the line drawn as waveforms; empty: none
  double replay_speed = 1;  // how many times faster a replay:// line plays its trace
  // End once neither the line nor the keyboard has had a byte this long.
  std::optional<pc::clock::duration> exit_after;
  // A command on the line for the whole session (--exec), as typed; empty:
  // none.
  std::string exec;
  // The paced text send: the far end's prompt (its escapes decoded; empty:
  // a quiet line), and how long it may take.
  std::string prompt;
  pc::clock::duration prompt_timeout = std::chrono::seconds(10);
  // After each byte sent for the user, and after each line end of them.
  pc::clock::duration output_delay{}, output_line_delay{};
  // The shared socket: a Unix socket's path, or a TCP address and port.
  std::string socket_path, socket_address;
  uint16_t socket_port = 0;  // 0: no TCP socket
  // A far end's ZMODEM request starts the receive by itself; the second
  // turns that off again, over a profile's first.
  bool zmodem_auto = false, no_zmodem_auto = false;
};

enum class parsed { run, help, version, list, bad };

// The divisor the program loads (for its 9600 baud: 115200 / 9600). -b RATE
// gives the UART a crystal of RATE x 16 x this, so that it makes RATE.
constexpr uint32_t program_divisor = 12;

// The limits users may ask for.
constexpr uint32_t lowest_baud = 50, highest_baud = 4'000'000;
constexpr double shortest_quiet_ms = 1, longest_quiet_ms = 1000;

// A rate as -b takes it, lowest_baud to highest_baud; false for anything else.
bool rate_value(const char* text, uint32_t& rate);

// Reads argv into `out`. On `bad`, `problem` is one line naming the option
// as it was typed and the value.
parsed parse_options(int argc, char* argv[], options& out, std::string& problem);

// Sets the option of long name `name` (a profile's key) from `value`; for a
// switch, a value of true/false, yes/no, on/off or 1/0. False, with
// `problem` saying why, for an unknown name or a bad value.
bool set_option(options& out, const std::string& name, const std::string& value,
                std::string& problem);

// What --help and a usage error print.
const char* usage_text();
std::string help_text();

}  // namespace host
