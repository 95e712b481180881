// What the terminal shows of the screen's bytes: the views a user turns on
// and off during a session. They change what is shown, nothing else: the
// capture, the log, the trace and the line see the bytes as they were.
//
// They compose in one order: the input map first (--imap), then each byte
// as text or as hex, then a stamp at the start of each line shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace host {

// What the stamp at the start of a line says.
enum class stamp_format {
  time,        // the local time of day to the millisecond: 12:34:56.789
  time_start,  // time since the start: 00:01:02.345
  time_delta,  // time since the line before (the first line: since the start)
  iso8601,     // the local date and time with the zone: 2026-12-24T12:34:56.789+01:00
  epoch,       // seconds since 1970 with microseconds: 1798112096.789123
};

// "time-start" into its format; false for a word that names none.
bool parse_stamp_format(const std::string& word, stamp_format& format);

struct view_settings {
  unsigned imap = 0;        // byte_map bits
  bool hex = false;         // two lower-case hex digits and a space a byte, 16 a line
  bool timestamps = false;  // a stamp and a space at the start of each line
  stamp_format stamps = stamp_format::time;
  std::optional<unsigned> emap = std::nullopt;  // what the echo shows of bytes sent; none: as imap
  bool any() const { return imap || hex || timestamps; }
};

class views {
 public:
  static constexpr size_t hex_per_line = 16;

  view_settings& settings() { return settings_; }
  const view_settings& settings() const { return settings_; }
  // Turning hex on or off mid-line goes on with a fresh line.
  void set_hex(bool on);
  // What the stamps since the start count from; unset, from the first
  // line stamped.
  void set_start(std::chrono::system_clock::time_point start) { start_ = start; }

  // Appends to `out` what the terminal shows for `bytes` (received), written
  // at `when` (the wall clock's).
  void render(const uint8_t* bytes, size_t n, std::chrono::system_clock::time_point when,
              std::string& out) {
    render_mapped(settings_.imap, bytes, n, when, out);
  }
  // The same for bytes sent, shown by the local echo.
  void render_echo(const uint8_t* bytes, size_t n, std::chrono::system_clock::time_point when,
                   std::string& out) {
    render_mapped(settings_.emap.value_or(settings_.imap), bytes, n, when, out);
  }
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
  void render_mapped(unsigned maps, const uint8_t* bytes, size_t n,
                     std::chrono::system_clock::time_point when, std::string& out);
  void shown(std::string& out, const char* text, size_t n,
             std::chrono::system_clock::time_point when);

  view_settings settings_;
  bool line_start_ = true;      // the next byte shown begins a line
  size_t hex_column_ = 0;       // bytes on the hex line so far
  bool pending_break_ = false;  // a line was left unfinished by a change of view
  std::string made_;            // a render's mapped or hex text, before it is shown
  std::optional<std::chrono::system_clock::time_point> start_, previous_stamp_;
};

// The stamp and a space for a line written at `when`, in `format`: `start`
// is what time-start counts from, `previous` the line before's time.
std::string stamp_text(stamp_format format, std::chrono::system_clock::time_point when,
                       std::chrono::system_clock::time_point start,
                       std::chrono::system_clock::time_point previous);

}  // namespace host
