// What the terminal shows under each view, and the views composed; the maps
// by picocom's names; the menu key's handling of what follows it.
#include "platform/host/console/views.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/base/byte_maps.h"
#include "platform/host/console/menu.h"

namespace {

using namespace std::string_literals;

// Gives only what this call adds to the terminal. Whether a line is open, and when it was stamped,
// is kept in v, so several calls on one v act as one stream cut into writes.
std::string render(host::views& v, const std::string& bytes,
                   std::chrono::system_clock::time_point when = {}) {
  std::string out;
  v.render(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), when, out);
  return out;
}

TEST(byte_maps, map_each_byte_by_picocoms_names) {
  const struct {
    std::string names, in, out;
  } cases[] = {
      {"", "a\r\n\b\x7f", "a\r\n\b\x7f"}, {"crlf", "a\rb\r\n", "a\nb\n\n"},
      {"crcrlf", "a\rb", "a\r\nb"},       {"igncr", "a\r\nb\r", "a\nb"},
      {"lfcr", "a\nb", "a\rb"},           {"lfcrlf", "a\nb", "a\r\nb"},
      {"ignlf", "a\r\nb\n", "a\rb"},      {"bsdel", "a\b", "a\x7f"},
      {"delbs", "a\x7f", "a\b"},          {"crlf,delbs", "\r\x7f", "\n\b"},
      {"igncr,crlf", "x\r", "x"},  // dropping wins
  };
  for (const auto& c : cases) {
    unsigned maps = 0;
    std::string bad;
    ASSERT_TRUE(host::parse_maps(c.names, maps, bad)) << c.names;
    std::string out;
    for (char ch : c.in) {
      // One byte becomes none (igncr drops a CR), one, or two (crcrlf turns CR into CR LF), hence
      // room for two and the count in n.
      uint8_t mapped[2];
      size_t n = host::map_byte(maps, static_cast<uint8_t>(ch), mapped);
      out.append(reinterpret_cast<char*>(mapped), n);
    }
    EXPECT_EQ(out, c.out) << c.names;
  }
  unsigned maps = 0;
  std::string bad;
  EXPECT_FALSE(host::parse_maps("crlf,cr2lf", maps, bad));
  EXPECT_EQ(bad, "cr2lf");
  // The comma leaves an empty name after it, which is refused like an unknown one; bad still held
  // cr2lf from the call before and must now be empty.
  EXPECT_FALSE(host::parse_maps("crlf,", maps, bad));
  EXPECT_EQ(bad, "");
}

// 12:34:56.789 local time.
std::chrono::system_clock::time_point at_12_34_56_789() {
  struct tm t {};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 24;
  t.tm_hour = 12;
  t.tm_min = 34;
  t.tm_sec = 56;
  // Lets mktime work out whether daylight saving holds on that date; a fixed 0 would come out an
  // hour off in zones that have it in December.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&t)) + std::chrono::milliseconds(789);
}

TEST(views, show_each_view_and_compose_map_then_hex_then_stamp) {
  const auto when = at_12_34_56_789();
  const std::string stamp = "12:34:56.789 ";
  // The settings are filled by position: input map, hex, timestamps. In the last case 16 CRs are
  // mapped to LF, shown as 0a and broken after the sixteenth; the second stamp comes from that
  // break, not from the mapped LFs.
  const struct {
    const char* what;
    host::view_settings settings;
    std::vector<std::string> writes;
    std::string shown;
  } cases[] = {
      {"none", {}, {"ab\r\ncd"}, "ab\r\ncd"},
      {"imap", {host::map_crcrlf, false, false}, {"a\rb"}, "a\r\nb"},
      {"hex", {0, true, false}, {"AB\r\n"}, "41 42 0d 0a "},
      {"hex breaks after 16",
       {0, true, false},
       {std::string(17, 'x')},
       "78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 \n78 "},
      {"timestamps",
       {0, false, true},
       {"one\ntw", "o\nthree"},
       stamp + "one\n" + stamp + "two\n" + stamp + "three"},
      {"timestamps wait for the line's next byte", {0, false, true}, {"a\n"}, stamp + "a\n"},
      {"map then hex", {host::map_crlf, true, false}, {"\r"}, "0a "},
      {"map then text then stamp",
       {host::map_lfcrlf, false, true},
       {"a\nb"},
       stamp + "a\r\n" + stamp + "b"},
      {"all three",
       {host::map_crlf, true, true},
       {std::string(16, '\r') + "A"},
       stamp + "0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a 0a \n" + stamp + "41 "},
  };
  for (const auto& c : cases) {
    host::views v;
    v.settings() = c.settings;
    std::string shown;
    for (const std::string& w : c.writes) shown += render(v, w, when);
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

TEST(views, a_notice_or_a_change_of_view_starts_a_fresh_line) {
  const auto when = at_12_34_56_789();
  host::views v;
  v.settings().timestamps = true;
  EXPECT_EQ(render(v, "abc", when), "12:34:56.789 abc");
  v.at_line_start();  // a notice went between
  // No line feed comes before this stamp, since at_line_start says the cursor is already at the
  // left; the change of view below finds d's line open and ends it first.
  EXPECT_EQ(render(v, "d", when), "12:34:56.789 d");
  v.set_hex(true);
  EXPECT_EQ(render(v, "e", when), "\n12:34:56.789 65 ");
  v.set_hex(false);
  EXPECT_EQ(render(v, "f", when), "\n12:34:56.789 f");
}

// A zone of its own for the length of a test, so that local times are known.
class local_zone {
 public:
  explicit local_zone(const char* tz) {
    // The old value is copied because setenv may invalidate the pointer getenv gave.
    if (const char* was = getenv("TZ")) was_ = was;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~local_zone() {
    if (was_) {
      setenv("TZ", was_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which unsetenv must restore: a TZ set to an empty string is
  // not the same as none.
  std::optional<std::string> was_;
};

TEST(views, each_stamp_format_against_a_fixed_clock) {
  using namespace std::chrono;
  // 2026-12-24 07:04:56.789123 UTC, 12:34:56.789123 in a zone 5:30 east.
  const system_clock::time_point when{seconds(1798095896) + microseconds(789123)};
  // 3,723,456 ms is 1 h 2 min 3.456 s, the time-start stamp expected below; the 1,500 ms give the
  // time-delta one.
  const auto start = when - milliseconds(3'723'456), previous = when - milliseconds(1500);
  // In a POSIX TZ string the sign is reversed: XST-05:30 lies east of Greenwich and prints as
  // +05:30, YST+03 lies west and prints as -03:00, turning 07:04 UTC into 04:04.
  const struct {
    const char* tz;
    std::string word, stamp;
  } cases[] = {
      {"XST-05:30", "time", "12:34:56.789 "},
      {"XST-05:30", "time-start", "01:02:03.456 "},
      {"XST-05:30", "time-delta", "00:00:01.500 "},
      {"XST-05:30", "iso8601", "2026-12-24T12:34:56.789+05:30 "},
      {"YST+03", "iso8601", "2026-12-24T04:04:56.789-03:00 "},
      {"XST-05:30", "epoch", "1798095896.789123 "},
  };
  for (const auto& c : cases) {
    local_zone zone(c.tz);
    host::stamp_format format;
    ASSERT_TRUE(host::parse_stamp_format(c.word, format)) << c.word;
    EXPECT_EQ(host::stamp_text(format, when, start, previous), c.stamp) << c.word << " " << c.tz;
  }
  host::stamp_format format;
  EXPECT_FALSE(host::parse_stamp_format("24hour", format));
  // A day and more since the start counts on in hours; a clock set back
  // shows no time at all rather than a negative one.
  EXPECT_EQ(host::stamp_text(host::stamp_format::time_start, when, when - hours(100), when),
            "100:00:00.000 ");
  EXPECT_EQ(host::stamp_text(host::stamp_format::time_delta, when, when, when + seconds(1)),
            "00:00:00.000 ");
}

TEST(views, the_delta_counts_its_first_line_from_the_start_and_the_rest_from_the_line_before) {
  using namespace std::chrono;
  const system_clock::time_point t0{seconds(1'000'000)};
  host::views v;
  v.settings().timestamps = true;
  v.settings().stamps = host::stamp_format::time_delta;
  v.set_start(t0);
  // The first stamp is 2000 ms after set_start. The line tw begins in the same write, so its delta
  // is 0.
  EXPECT_EQ(render(v, "one\ntw", t0 + milliseconds(2000)), "00:00:02.000 one\n00:00:00.000 tw");
  // The o carries on the line stamped at 2000 ms; three begins at 2250 ms, so 250 ms is shown. The
  // final line feed brings no stamp until a byte follows.
  EXPECT_EQ(render(v, "o\nthree\n", t0 + milliseconds(2250)), "o\n00:00:00.250 three\n");
  // Without a start, the first line stamped is the start.
  host::views fresh;
  fresh.settings().timestamps = true;
  fresh.settings().stamps = host::stamp_format::time_start;
  EXPECT_EQ(render(fresh, "a\nb", t0), "00:00:00.000 a\n00:00:00.000 b");
  EXPECT_EQ(render(fresh, "\nc", t0 + milliseconds(1500)), "\n00:00:01.500 c");
}

TEST(views, the_echo_shows_through_its_own_map_and_else_through_the_input_map) {
  auto echoed = [](host::views& v, const std::string& bytes) {
    std::string out;
    v.render_echo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), {}, out);
    return out;
  };
  host::views v;
  v.settings().imap = host::map_lfcrlf;
  EXPECT_EQ(echoed(v, "a\rb\n"), "a\rb\r\n");  // as today: the input map
  v.settings().emap = host::map_crlf;
  EXPECT_EQ(echoed(v, "a\rb\n"), "a\nb\n");    // Enter's CR shown as a new line
  EXPECT_EQ(render(v, "a\rb\n"), "a\rb\r\n");  // what is received keeps the input map
  // Set to no maps, which differs from never set: the input map no longer steps in, and LF stays
  // LF although imap is still map_lfcrlf.
  v.settings().emap = 0u;
  EXPECT_EQ(echoed(v, "a\rb\n"), "a\rb\n");  // an empty echo map shows bytes as sent
}

// The keys a console gives, in order.
class scripted_keys final : public host::key_source {
 public:
  explicit scripted_keys(std::vector<uint16_t> words) : words_(words.begin(), words.end()) {}
  pc::io_wait wait() const override { return {}; }
  bool service(short) override { return true; }
  // False once the script is empty, which is what ends the next_key loop in the test; the text
  // argument is left untouched.
  bool next_typed(uint16_t& word, std::string&) override {
    if (words_.empty()) return false;
    word = words_.front();
    words_.pop_front();
    return true;
  }
  bool ended() const override { return words_.empty(); }

 private:
  std::deque<uint16_t> words_;
};

TEST(menu_console, serves_ctrl_t_and_the_key_after_it_and_passes_the_rest) {
  // Key words as the BIOS gives them, scan code in the high byte and character in the low one; F1
  // has no character, so its low byte is 0.
  const uint16_t ctrl_t = 0x1414, ctrl_bracket = 0x1B1D, e = 0x1265, z = 0x2C7A, f1 = 0x3B00;
  scripted_keys typed(
      {z, ctrl_t, e, ctrl_t, ctrl_t, ctrl_t, z, ctrl_t, f1, ctrl_t, ctrl_bracket, z});
  host::menu_console menu(typed);
  int echoes = 0, bells = 0;
  menu.set_entries({{'e', "e", "local echo on/off", [&] { ++echoes; }}}, [&] { ++bells; });
  std::vector<uint16_t> passed;
  // next_key hands out only what is to be passed on; the keys the menu serves or rings for are
  // used up inside it, so twelve words go in and four come out.
  for (uint16_t w; menu.next_key(w);) passed.push_back(w);
  // z; e served; Ctrl+T Ctrl+T is one Ctrl+T; z has no entry and F1 none
  // either: a bell each; Ctrl+] always reaches the BIOS; then z.
  EXPECT_EQ(passed, (std::vector<uint16_t>{z, ctrl_t, ctrl_bracket, z}));
  EXPECT_EQ(echoes, 1);
  EXPECT_EQ(bells, 2);
}

}  // namespace
