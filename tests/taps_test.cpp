// The log's pieces: what --log-strip keeps of every byte value and of the
// escape sequences terminals know, however the reads split them; the name
// of a log started from the menu.
#include "platform/host/session/taps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One stripper serves all the reads of a call, so a sequence begun in one read can end in a later
// one; a new one per call keeps an unfinished sequence out of the next case.
std::string stripped(const std::vector<std::string>& reads) {
  host::escape_stripper stripper;
  std::string out;
  for (const std::string& r : reads) {
    stripper.strip(reinterpret_cast<const uint8_t*>(r.data()), r.size(), out);
  }
  return out;
}

TEST(log_strip, keeps_text_cr_lf_tab_and_bytes_from_0x80_and_drops_every_other_control) {
  for (int v = 0; v < 256; ++v) {
    // Above 0x7F this is negative where char is signed, so the range checks use v instead.
    const char c = static_cast<char>(v);
    const bool kept = v == '\t' || v == '\n' || v == '\r' || (v >= 0x20 && v != 0x7F);
    const std::string expected = kept ? "a"s + c + "b" : "ab"s;
    // ESC would take the b with it and leave only "a", which neither form of expected allows for.
    if (v == 0x1B) continue;  // ESC b is a sequence of its own: below
    EXPECT_EQ(stripped({"a"s + c + "b"}), expected) << "byte " << v;
  }
  // All 256 at once: ESC takes the byte after it (0x1C, a control, stays
  // inside) and ends at the first final byte, '0'.
  std::string all;
  for (int v = 0; v < 256; ++v) all += static_cast<char>(v);
  std::string expected = "\t\n\r";
  // Starts at '1' because the sequence opened by 0x1B swallows 0x1C to 0x2F and then '0' as its
  // final byte.
  for (int v = '1'; v < 256; ++v) {
    if (v != 0x7F) expected += static_cast<char>(v);
  }
  EXPECT_EQ(stripped({all}), expected);
}

TEST(log_strip, drops_escape_sequences_even_split_between_reads) {
  // Some literals are cut after a \x escape because a hex digit right behind it, such as the a of
  // "after", would be read as part of the escape.
  const struct {
    const char* what;
    // Each element is one strip call: "a\x1b", "[", "3", "8;5;2", "08mb" together hold
    // ESC[38;5;208m between a and b.
    std::vector<std::string> reads;
    std::string text;
  } cases[] = {
      {"colour", {"\x1b[1;31mred\x1b[0m\r\n"}, "red\r\n"},
      {"split CSI", {"a\x1b", "[", "3", "8;5;2", "08mb"}, "ab"},
      {"private CSI", {"\x1b[?25lx\x1b[?1049h"}, "x"},
      {"OSC ended by BEL",
       {"\x1b]0;title\x07"
        "after"},
       "after"},
      {"OSC ended by ST, split", {"\x1b]2;ti", "tle\x1b", "\\after"}, "after"},
      {"DCS ended by ST, BEL inside", {"\x1bPq#0\x07;1\x1b\\x"}, "x"},
      {"charset", {"\x1b(Bx\x1b)0y"}, "xy"},
      {"two-byte",
       {"\x1b"
        "7x\x1b"
        "8y\x1bMz"},
       "xyz"},
      {"CAN ends a sequence",
       {"\x1b[12\x18"
        "34m"},
       "34m"},
      {"ESC starts another", {"\x1b[12\x1b[0mx"}, "x"},
      {"a control inside is dropped", {"\x1b[1\r;2Hx"}, "x"},
      {"ESC inside a string is no ST", {"\x1b]0;a\x1b[1mb"}, "b"},
      {"UTF-8 text", {"caf\xc3\xa9 \xe2\x82\xac\n"}, "caf\xc3\xa9 \xe2\x82\xac\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripped(c.reads), c.text) << c.what;
}

TEST(log_file_name, is_the_line_made_safe_and_the_local_time) {
  setenv("TZ", "UTC0", 1);
  // Makes the C library take up the new TZ, so that 1798095896 reads as 07:04:56 on any machine.
  tzset();
  const auto when = std::chrono::system_clock::time_point{std::chrono::seconds(1798095896)};
  const struct {
    // The name is a prefix: the first case spells out time and suffix, the others stop before the
    // time. A run of unsuitable characters gives one underscore, so "[::1]:2217" ends up as
    // "1_2217".
    std::string line, name;
  } cases[] = {
      {"/dev/ttyUSB0", "serterm_ttyUSB0_2026-12-24T07-04-56.log"},
      {"/dev/serial/by-id/usb-FTDI_0001-if00", "serterm_serial_by-id_usb-FTDI_0001-if00_"},
      {"socket://127.0.0.1:7000", "serterm_socket_127.0.0.1_7000_"},
      {"rfc2217://[::1]:2217", "serterm_rfc2217_1_2217_"},
      {"loop://", "serterm_loop_"},
      {"/../..", "serterm_.._.._"},
      {"//", "serterm_line_"},
      {std::string(300, 'x'), "serterm_" + std::string(64, 'x') + "_"},
  };
  for (const auto& c : cases) {
    std::string name = host::log_file_name(c.line, when);
    // rfind from position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(name.rfind(c.name, 0), 0u) << c.line << ": " << name;
    // The prefix leaves the tail unchecked; a slash anywhere would make the name a path into
    // another directory.
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
