// The VCD: a file of the grammar viewers read, from which sigrok's UART
// decoder reads back exactly the characters the wire carried, both ways, at
// any frame, with the line errors where they came; never in the way of the
// machine.
#include "platform/host/session/line_vcd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sigrok.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace std::chrono_literals;
using host::line_vcd;
using test_support::sigrok_uart;
using test_support::slurp;

pc::frame frame_at(uint32_t baud, uint8_t data_bits = 8, pc::parity parity = pc::parity::none,
                   pc::stop_bits stop = pc::stop_bits::one) {
  pc::frame f;
  f.crystal_hz = baud * 16 * f.latch;
  f.data_bits = data_bits;
  f.parity = parity;
  f.stop_bits = stop;
  return f;
}

const line_vcd::header header{"2027-01-03 09:00:00.000000 +0000 UTC", "serterm test",
                              "line test://"};

class line_vcd_file : public testing::Test {
 protected:
  // Each file starts now: it ends when it is finished.
  std::unique_ptr<line_vcd> open(uint32_t baud) {
    start = pc::clock::now();
    auto vcd = line_vcd::open(path, start, line_vcd::unit_for(baud), header);
    EXPECT_NE(vcd, nullptr);
    return vcd;
  }
  pc::clock::time_point start;
  test_support::scratch_dir dir{"serterm-vcd"};
  std::string path = (dir / "line.vcd").string();
};

// The steps a second is cut into, by the line's speed: fifty or more a bit.
TEST(line_vcd_unit, is_the_longest_power_of_ten_that_cuts_a_bit_in_fifty) {
  const struct {
    uint32_t baud;
    int64_t ns;
  } cases[] = {{300, 1000},  {9600, 1000},   {19200, 1000}, {115200, 100},
               {921600, 10}, {3'000'000, 1}, {4'000'000, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(line_vcd::unit_for(c.baud), std::chrono::nanoseconds(c.ns)) << c.baud;
  }
}

// Declarations, then the initial values, then value changes under times
// that only go up: what IEEE 1364 says a dump is.
TEST_F(line_vcd_file, holds_the_grammar_of_a_value_change_dump) {
  {
    auto vcd = open(115200);
    vcd->set_frame(frame_at(115200));
    vcd->controls(true, true, false, start);
    vcd->sent('A', start + 1ms);
    vcd->received({'b', 0}, start + 1ms);
    vcd->irq_output(3, true, start + 2ms);
    vcd->handler_entered(0x0B, start + 2ms);
    vcd->irq_output(3, false, start + 2ms);
    vcd->handler_returned(0x0B);
    vcd->controls(false, true, true, start + 3ms);
    vcd->controls(false, true, false, start + 4ms);
    host::modem_lines m;
    m.cts = true;
    vcd->modem_inputs(m, true, start + 5ms);
  }
  std::istringstream in(slurp(path));
  std::string text = slurp(path);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex(
          R"(^\$date [^$]+ \$end\n\$version serterm test \$end\n\$comment line test:// \$end\n)"
          R"(\$timescale 100 ns \$end\n\$scope module com2 \$end\n)"
          R"(((\$var wire 1 [!-~] [A-Z]+ \$end\n){10})\$upscope \$end\n\$enddefinitions \$end\n)"
          R"(#0\n\$dumpvars\n([01x][!-~]\n){10}\$end\n)")))
      << text.substr(0, 600);
  for (const char* name : {"TX", "RX", "DTR", "RTS", "CTS", "DSR", "DCD", "RI", "INTR", "ISR"}) {
    EXPECT_NE(m[1].str().find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  std::istringstream body(m.suffix().str());
  int64_t last = 0;
  int changes = 0;
  for (std::string line; std::getline(body, line);) {
    if (line[0] == '#') {
      int64_t t = std::stoll(line.substr(1));
      EXPECT_GT(t, last) << line;
      last = t;
    } else {
      EXPECT_TRUE(std::regex_match(line, std::regex(R"([01x][!-*])"))) << line;
      ++changes;
    }
  }
  EXPECT_GE(last, 50'000);  // the end, 5 ms in
  EXPECT_GT(changes, 20);
}

// Every byte value, sent and received at once and back to back, at 8N1
// and at frames with parity, at the speeds users run.
TEST_F(line_vcd_file, sigrok_reads_back_every_character_both_ways_at_each_frame) {
  const struct {
    uint32_t baud;
    uint8_t data_bits;
    pc::parity parity;
    pc::stop_bits stop;
    const char* sigrok_parity;
  } frames[] = {
      {9600, 8, pc::parity::none, pc::stop_bits::one, "none"},
      {115200, 8, pc::parity::none, pc::stop_bits::one, "none"},
      {921600, 8, pc::parity::none, pc::stop_bits::one, "none"},
      {115200, 8, pc::parity::even, pc::stop_bits::one, "even"},
      {921600, 7, pc::parity::odd, pc::stop_bits::two, "odd"},
      {3'000'000, 8, pc::parity::mark, pc::stop_bits::one, "one"},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(testing::Message()
                 << f.baud << " baud, " << int{f.data_bits} << " bits, " << f.sigrok_parity);
    pc::frame frame = frame_at(f.baud, f.data_bits, f.parity, f.stop);
    const uint8_t mask = static_cast<uint8_t>((1u << f.data_bits) - 1);
    std::string sent, received;
    {
      auto vcd = open(f.baud);
      vcd->set_frame(frame);
      pc::clock::time_point t = start + 100us;
      for (int i = 0; i < 256; ++i, t += frame.char_time()) {
        uint8_t out = static_cast<uint8_t>(i & mask), in = static_cast<uint8_t>((255 - i) & mask);
        vcd->sent(out, t);
        // Received half a character later: the wires overlap.
        vcd->received({in, 0}, t + frame.char_time() / 2);
        sent += static_cast<char>(out);
        received += static_cast<char>(in);
      }
    }
    auto tx = sigrok_uart(path, "TX", f.baud, f.sigrok_parity, f.data_bits);
    auto rx = sigrok_uart(path, "RX", f.baud, f.sigrok_parity, f.data_bits);
    ASSERT_TRUE(tx.ran && rx.ran);
    EXPECT_EQ(tx.bytes(), sent);
    EXPECT_EQ(rx.bytes(), received);
    for (const auto& c : tx.chars) EXPECT_FALSE(c.parity_error) << int{c.value};
    for (const auto& c : rx.chars) EXPECT_FALSE(c.parity_error) << int{c.value};
  }
}

TEST_F(line_vcd_file, a_parity_error_a_framing_error_and_a_break_show_where_they_came) {
  const uint32_t baud = 115200;
  pc::frame frame = frame_at(baud, 8, pc::parity::even);
  {
    auto vcd = open(baud);
    vcd->set_frame(frame);
    pc::clock::time_point t = start + 1ms;
    const pc::rx_byte bytes[] = {{'o', 0},          {'k', pc::rx_parity},  {'!', 0},
                                 {0, pc::rx_break}, {'x', pc::rx_framing}, {'y', pc::rx_overrun}};
    for (const pc::rx_byte& b : bytes) {
      vcd->received(b, t);
      t += 3 * frame.char_time();
    }
  }
  auto rx = sigrok_uart(path, "RX", baud, "even");
  ASSERT_TRUE(rx.ran);
  ASSERT_GE(rx.chars.size(), 5u);
  EXPECT_EQ(rx.bytes().substr(0, 3), "ok!");
  EXPECT_FALSE(rx.chars[0].parity_error);
  EXPECT_TRUE(rx.chars[1].parity_error);
  EXPECT_FALSE(rx.chars[2].parity_error);
  EXPECT_EQ(rx.breaks, 1);
  EXPECT_GE(rx.framing_errors, 1);
  EXPECT_EQ(rx.chars.back().value, 'y');  // an overrun is no mark on the wire
  EXPECT_FALSE(rx.chars.back().parity_error);
}

// A break of the wire's: TX low for its length, and the characters after it.
TEST_F(line_vcd_file, a_break_sent_holds_tx_low_for_its_length) {
  const uint32_t baud = 9600;
  pc::frame frame = frame_at(baud);
  {
    auto vcd = open(baud);
    vcd->set_frame(frame);
    vcd->sent('a', start + 1ms);
    vcd->controls(true, true, true, start + 10ms);
    vcd->controls(true, true, false, start + 260ms);
    vcd->sent('b', start + 270ms);
  }
  std::string text = slurp(path);
  EXPECT_NE(text.find("#10000\n0!"), std::string::npos);
  EXPECT_NE(text.find("#260000\n1!"), std::string::npos);
  auto tx = sigrok_uart(path, "TX", baud);
  ASSERT_TRUE(tx.ran);
  EXPECT_EQ(tx.breaks, 1);
  EXPECT_EQ(tx.bytes().back(), 'b');
}

// A file that takes nothing (a pipe nobody reads): the machine is never
// held up, whole blocks are dropped, and the end says how many.
TEST(line_vcd_pipe, that_takes_nothing_loses_whole_blocks_and_says_so) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
  test_support::stderr_capture err;
  const pc::clock::time_point start = pc::clock::now();
  pc::frame frame = frame_at(3'000'000);
  {
    line_vcd vcd(p[1], start, line_vcd::unit_for(3'000'000), header);
    vcd.set_frame(frame);
    pc::clock::time_point t = start;
    auto began = std::chrono::steady_clock::now();
    // Some 20 MB of text, in visits of 3,000 characters each way.
    for (int visit = 0; visit < 100; ++visit) {
      for (int i = 0; i < 3000; ++i, t += frame.char_time()) {
        vcd.sent(0x55, t);
        vcd.received({0xAA, 0}, t);
      }
      vcd.flush_due(t + 1s);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  }
  std::smatch m;
  std::string notices = err.text();
  ASSERT_TRUE(std::regex_search(notices, m, std::regex(R"(vcd: (\d+) blocks lost)"))) << notices;
  EXPECT_GT(std::stoi(m[1]), 100);
  close(p[0]);
}

}  // namespace
