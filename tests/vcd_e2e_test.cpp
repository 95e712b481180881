// --vcd on a device: sigrok's UART decoder reads back out of the file
// exactly what the log and the capture hold and what the far end was sent,
// at each speed, each character where the trace puts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/session/line_vcd.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sigrok.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
namespace keys = test_support::keys;
using test_support::read_for;
using test_support::slurp;
using test_support::write_all;

// A line of the trace's bytes: its time in microseconds, its direction
// and its bytes.
struct trace_bytes {
  int64_t us;
  char mark;
  std::string bytes;
};

std::vector<trace_bytes> bytes_of_trace(const std::string& text) {
  static const std::regex line(R"((\d+)\.(\d{6}) ([<>]) ((?:[0-9a-f]{2} )*[0-9a-f]{2}) .*)");
  std::vector<trace_bytes> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    trace_bytes t{std::stoll(m[1]) * 1'000'000 + std::stoll(m[2]), m[3].str()[0], {}};
    std::istringstream hex(m[4]);
    for (std::string pair; hex >> pair;)
      t.bytes += static_cast<char>(std::stoul(pair, nullptr, 16));
    out.push_back(t);
  }
  return out;
}

// A speed, and a frame the box holds on the wire (none: the program's 8N1).
struct wire_case {
  uint32_t baud;
  std::vector<std::string> frame_options;
  const char* sigrok_parity;
  int data_bits;
};

class vcd_on_a_device : public testing::TestWithParam<wire_case> {};

TEST_P(vcd_on_a_device,
       holds_both_ways_what_the_log_capture_and_far_end_hold_where_the_trace_has_it) {
  const uint32_t baud = GetParam().baud;
  test_support::pty_far_end far_end;
  const fs::path vcd = far_end.dir / "line.vcd", trace = far_end.dir / "line.trace",
                 log = far_end.dir / "line.log";
  std::vector<std::string> args = {"-q",           "-b",         std::to_string(baud),
                                   "--vcd",        vcd.string(), "--trace",
                                   trace.string(), "--log",      log.string()};
  args.insert(args.end(), GetParam().frame_options.begin(), GetParam().frame_options.end());
  ASSERT_TRUE(far_end.start_and_wait_for_line(args));
  auto& s = *far_end.s;
  s.type(keys::up + "cap\r");
  ASSERT_TRUE(s.wait_until([&] { return fs::exists(far_end.dir / "cap"); }));
  std::string from_far;
  for (int i = 0; i < 300; ++i) from_far += static_cast<char>(0x20 + i % 95);
  from_far += "\r\nend.";
  write_all(far_end.far, from_far);
  ASSERT_TRUE(s.wait_for("end."));
  s.type("typed back");
  std::string to_far = "!" + read_for(far_end.far, 10, 10000);
  ASSERT_EQ(to_far, "!typed back");
  s.type("\x1b");  // Esc: the capture ends
  s.type(keys::ctrl_bracket);
  ASSERT_EQ(s.wait_exit(), 0);

  EXPECT_EQ(slurp(log), from_far);
  EXPECT_EQ(slurp(far_end.dir / "cap"), from_far);
  const char* parity = GetParam().sigrok_parity;
  const int bits = GetParam().data_bits;
  auto rx = test_support::sigrok_uart(vcd.string(), "RX", baud, parity, bits);
  auto tx = test_support::sigrok_uart(vcd.string(), "TX", baud, parity, bits);
  ASSERT_TRUE(rx.ran && tx.ran);
  EXPECT_EQ(rx.bytes(), from_far);
  EXPECT_EQ(tx.bytes(), to_far);
  for (const auto* wire : {&rx, &tx}) {
    for (const auto& c : wire->chars) EXPECT_FALSE(c.parity_error) << int{c.value};
    EXPECT_EQ(wire->framing_errors, 0);
  }

  // Each line of the trace's bytes starts with a character that starts in
  // the VCD at the line's time (the trace gives microseconds, cut short).
  const int64_t unit = host::line_vcd::unit_for(baud).count();
  size_t next[2] = {0, 0};
  const test_support::uart_decode* wires[2] = {&tx, &rx};
  auto lines = bytes_of_trace(slurp(trace));
  ASSERT_FALSE(lines.empty());
  for (const trace_bytes& line : lines) {
    int w = line.mark == '<';
    const auto& chars = wires[w]->chars;
    ASSERT_LT(next[w], chars.size());
    int64_t ns = chars[next[w]].start * unit;
    EXPECT_NEAR(static_cast<double>(ns), static_cast<double>(line.us * 1000 + 500),
                static_cast<double>(500 + unit))
        << line.mark << " at " << line.us << " us";
    EXPECT_EQ(static_cast<char>(chars[next[w]].value), line.bytes[0]);
    next[w] += line.bytes.size();
  }
  EXPECT_EQ(next[0], tx.chars.size());
  EXPECT_EQ(next[1], rx.chars.size());
}

INSTANTIATE_TEST_SUITE_P(
    frames, vcd_on_a_device,
    testing::Values(wire_case{9600, {}, "none", 8}, wire_case{115200, {}, "none", 8},
                    wire_case{921600, {}, "none", 8}, wire_case{115200, {"-p", "even"}, "even", 8},
                    wire_case{921600, {"-d", "7", "-p", "odd", "-s", "2"}, "odd", 7}),
    [](const testing::TestParamInfo<wire_case>& param_info) {
      std::string name = "at_" + std::to_string(param_info.param.baud);
      for (const std::string& o : param_info.param.frame_options) {
        if (o[0] != '-') name += "_" + o;
      }
      return name;
    });

// A far end's line errors, played from a trace: the break and the framing
// error where they came, among the bytes the log holds.
TEST(vcd, shows_a_break_and_a_framing_error_where_the_far_end_sent_them) {
  test_support::scratch_dir dir{"serterm-vcd"};
  const fs::path trace = dir / "board.trace", vcd = dir / "line.vcd", log = dir / "line.log";
  test_support::spit(trace,
                     "0.200000 < 6f 6b                                            \"ok\"\n"
                     "0.210000 ! break\n"
                     "0.210000 < 00                                               \".\"\n"
                     "0.220000 ! framing\n"
                     "0.220000 < 78                                               \"x\"\n"
                     "0.230000 < 21                                               \"!\"\n");
  test_support::terminal_session s({"-q", "-x", "300", "--vcd", vcd.string(), "--log", log.string(),
                                    "replay://" + trace.string()});
  ASSERT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(slurp(log), "ok\0x!"s);
  auto rx = test_support::sigrok_uart(vcd.string(), "RX", 9600);
  ASSERT_TRUE(rx.ran);
  EXPECT_EQ(rx.bytes(), "ok\0x!"s);
  EXPECT_EQ(rx.breaks, 1);
  EXPECT_EQ(rx.framing_errors, 2);  // the break's stop bit, and x's
}

}  // namespace
