// What the terminal shows of the screen's bytes: the views a user turns on
// and off during a session. They change what is shown, nothing else: the
// capture, the log, the trace and the line see the bytes as they were.
//
// They compose in one order: the input map first (--imap), then each byte
// as text or as hex, then a time of day at the start of each line shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

struct view_settings {
  unsigned imap = 0;        // byte_map bits
  bool hex = false;         // two lower-case hex digits and a space a byte, 16 a line
  bool timestamps = false;  // HH:MM:SS.mmm and a space at the start of each line
  bool any() const { return imap || hex || timestamps; }
};

class views {
 public:
  static constexpr size_t hex_per_line = 16;

  view_settings& settings() { return settings_; }
  const view_settings& settings() const { return settings_; }
  // Turning hex on or off mid-line goes on with a fresh line.
  void set_hex(bool on);

  // Appends to `out` what the terminal shows for `bytes`, written at `when`
  // (the wall clock's time of day is shown).
  void render(const uint8_t* bytes, size_t n, std::chrono::system_clock::time_point when,
              std::string& out);
  // Something else was shown (a notice) and left the cursor at the start of
  // a line: the next byte starts a line of its own.
  void at_line_start();
  // Bytes were shown as they are, with no view on, the last of them a line
  // end or not: where a view turned on next begins.
  void shown_plain(bool ended_line) {
    line_start_ = ended_line;
    hex_column_ = 0;
  }
  // A change of view left a line unfinished: the next bytes shown, with a
  // view on or not, start a fresh one.
  bool break_pending() const { return pending_break_; }

 private:
  void shown(std::string& out, const char* text, size_t n,
             std::chrono::system_clock::time_point when);

  view_settings settings_;
  bool line_start_ = true;      // the next byte shown begins a line
  size_t hex_column_ = 0;       // bytes on the hex line so far
  bool pending_break_ = false;  // a line was left unfinished by a change of view
};

// "12:34:56.789 ": the local time of day to the millisecond, and a space.
std::string time_of_day(std::chrono::system_clock::time_point when);

}  // namespace host
