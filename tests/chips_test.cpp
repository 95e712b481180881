// The UART and the interrupt controller against their documented behaviour,
// on a clock the test moves by hand.
#include <gtest/gtest.h>

#include "platform/pc/pic.h"
#include "platform/pc/uart.h"
#include "tests/support/scripted_line.h"
#include "tests/support/uart_open.h"

namespace {

using namespace std::chrono_literals;
using pc::uart;

using test_support::open_at_9600;  // interrupts as the driver enables them

// Bytes the program finds in RBR at `t`, read one after the other.
size_t bytes_there(uart& chip, pc::clock::time_point t) {
  size_t n = 0;
  for (chip.advance(t); chip.read(uart::lsr, t) & uart::lsr_dr; ++n) chip.read(uart::rbr_thr, t);
  return n;
}

// When the UART says each byte it received came off the wire.
class arrivals final : public pc::uart_tap {
 public:
  void sent(uint8_t, pc::clock::time_point) override {}
  void received(pc::rx_byte, pc::clock::time_point t) override { at.push_back(t); }
  void frame_set(const pc::frame&, pc::clock::time_point) override {}
  void modem_control_set(uint8_t, pc::clock::time_point) override {}
  void break_set(bool, pc::clock::time_point) override {}
  std::vector<pc::clock::time_point> at;
};

class uart_chip : public ::testing::Test {
 protected:
  explicit uart_chip(pc::clock::duration transit = {}) : wire(transit) {}
  void SetUp() override {
    open_at_9600(chip, t);
    ct = chip.char_time();
  }
  uint8_t read(uint8_t r) { return chip.read(r, t); }

  test_support::scripted_line wire;
  uart chip{&wire};
  pc::clock::time_point t = pc::clock::now();
  pc::clock::duration ct{};
};

// Behind a line of the host's, which delivers what came off the wire up to
// 16 ms late, in chunks.
class uart_on_a_host_line : public uart_chip {
 protected:
  uart_on_a_host_line() : uart_chip(16ms) {}
};

TEST_F(uart_chip, character_time_follows_divisor_and_frame) {
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(ct).count(), 1041666);
  chip.write(uart::lcr, 0x1F, t);  // 8 data, even parity, 2 stop: 12 bits
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(chip.char_time()).count(),
            1250000);
}

TEST_F(uart_chip, lcr_bit_2_gives_two_stop_bits_or_one_and_a_half_with_5_data_bits) {
  const struct {
    uint8_t lcr;
    pc::stop_bits stop;
    int64_t char_ns;  // at 9600 baud
  } cases[] = {
      {0x00, pc::stop_bits::one, 729166},             // 5N1: 7 bits
      {0x04, pc::stop_bits::one_and_a_half, 781250},  // 7.5 bits
      {0x05, pc::stop_bits::two, 937500},             // 6N2: 9 bits
      {0x07, pc::stop_bits::two, 1145833},            // 8N2: 11 bits
  };
  for (const auto& c : cases) {
    chip.write(uart::lcr, c.lcr, t);
    EXPECT_EQ(wire.frames().back().stop_bits, c.stop) << int{c.lcr};
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(chip.char_time()).count(),
              c.char_ns)
        << int{c.lcr};
  }
}

TEST(uart_clock, character_time_and_speed_follow_divisor_and_crystal) {
  const struct {
    uint32_t crystal_hz;
    uint8_t divisor;
    uint32_t baud;
    int64_t char_ns;  // 8N1: ten bits
  } cases[] = {
      {pc::pc_crystal_hz, 12, 9600, 1041666},  // the PC's own port
      {pc::pc_crystal_hz, 1, 115200, 86805},   // its fastest
      {115200 * 192, 12, 115200, 86805},       // a card whose crystal makes 12 give 115200
      {3000000 * 192, 12, 3000000, 3333},      // and 3 Mbaud
      {3000000 * 192, 6, 6000000, 1666},       // the program's divisor still divides it
      {pc::pc_crystal_hz, 0, 1, 5688888888},   // a latch of 0 divides by 65536
  };
  for (const auto& c : cases) {
    test_support::scripted_line wire;
    uart chip(&wire, c.crystal_hz);
    pc::clock::time_point t{};
    chip.write(uart::lcr, 0x80, t);
    chip.write(uart::rbr_thr, c.divisor, t);
    chip.write(uart::ier, 0x00, t);
    chip.write(uart::lcr, 0x03, t);
    ASSERT_EQ(wire.frames().size(), 1u);
    EXPECT_EQ(wire.frames()[0].baud(), c.baud) << c.crystal_hz << " / " << int{c.divisor};
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(chip.char_time()).count(),
              c.char_ns)
        << c.crystal_hz << " / " << int{c.divisor};
  }
}

// What gathers in a burst wait, and what a wake-up a millisecond late adds,
// fits one read of a tty (4,093 bytes on a pty): a line that fell behind
// catches up without a second read in the same visit. Up to 4,000,000
// baud, the fastest most USB adapters run at.
TEST(uart_clock, a_gather_fits_one_read_of_a_tty_at_the_fastest_speeds) {
  for (uint32_t baud : {115200u, 921600u, 3000000u, 4000000u}) {
    test_support::scripted_line wire;
    uart chip(&wire, baud * 16);
    pc::clock::time_point t{};
    chip.write(uart::lcr, 0x80, t);
    chip.write(uart::rbr_thr, 1, t);
    chip.write(uart::ier, 0x00, t);
    chip.write(uart::lcr, 0x03, t);
    const double chars_a_second = 1 / std::chrono::duration<double>(chip.char_time()).count();
    const double gathered =
        std::chrono::duration<double>(chip.burst_wait()).count() * chars_a_second;
    EXPECT_LE(gathered + chars_a_second / 1000, 4093) << baud;
    EXPECT_GT(chip.burst_wait(), 5ms) << baud;  // and a stream still costs few wake-ups
  }
}

TEST_F(uart_chip, divisor_reaches_the_line_only_when_the_latch_closes) {
  chip.write(uart::lcr, 0x80, t);
  chip.write(uart::rbr_thr, 0x06, t);  // 19200
  EXPECT_EQ(wire.frames().size(), 1u);
  chip.write(uart::lcr, 0x1A, t);  // 7 data, even parity, 1 stop
  std::vector<pc::frame> frames = wire.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (pc::frame{12, 8, pc::stop_bits::one, pc::parity::none}));
  EXPECT_EQ(frames[1], (pc::frame{6, 7, pc::stop_bits::one, pc::parity::even}));
}

TEST_F(uart_chip, line_controls_reach_the_line) {
  chip.write(uart::lcr, 0x43, t);  // break
  chip.write(uart::lcr, 0x03, t);
  EXPECT_EQ(wire.breaks(), (std::vector<bool>{true, false}));
  chip.write(uart::mcr, 0x0A, t);  // DTR down
  EXPECT_EQ(wire.modem_controls().back(), std::make_pair(false, true));
  chip.write(uart::mcr, 0x0E, t);  // OUT1 is kept in the register only
  EXPECT_EQ(read(uart::mcr), 0x0E);
  EXPECT_EQ(wire.modem_controls().size(), 2u);
}

TEST_F(uart_chip, interrupt_causes_in_priority_order_and_how_each_clears) {
  EXPECT_EQ(read(uart::iir), 0x01);
  EXPECT_FALSE(chip.irq_output());
  chip.write(uart::ier, 0x0F, t);
  EXPECT_EQ(read(uart::iir), 0x02);  // THR empty, raised by enabling it
  EXPECT_EQ(read(uart::iir), 0x01);  // ... and cleared by reading IIR

  wire.push(0x41, pc::rx_framing);
  chip.advance(t);
  EXPECT_TRUE(chip.irq_output());
  EXPECT_EQ(read(uart::iir), 0x06);  // line status outranks received data
  EXPECT_EQ(read(uart::lsr) & 0x0F, 0x09);
  EXPECT_EQ(read(uart::iir), 0x04);
  EXPECT_EQ(read(uart::rbr_thr), 0x41);
  EXPECT_EQ(read(uart::iir), 0x01);

  chip.write(uart::rbr_thr, 0x42, t);
  EXPECT_EQ(read(uart::iir), 0x02);  // the byte moved on to the shift register at once
  chip.write(uart::mcr, 0x03, t);    // OUT2 off: the pin stays low whatever is pending
  chip.write(uart::rbr_thr, 0x43, t);
  EXPECT_FALSE(chip.irq_output());
}

TEST_F(uart_chip, transmitter_empties_one_character_time_after_a_write) {
  chip.write(uart::rbr_thr, 0x41, t);
  EXPECT_EQ(wire.sent(), std::vector<uint8_t>{0x41});
  EXPECT_EQ(read(uart::lsr) & 0x60, 0x20);  // THR free again, shifting
  chip.write(uart::rbr_thr, 0x42, t);       // waits in THR
  EXPECT_EQ(read(uart::lsr) & 0x60, 0x00);
  EXPECT_EQ(chip.next_deadline(), t + ct);

  t += ct;
  EXPECT_EQ(read(uart::lsr) & 0x60, 0x20);
  EXPECT_EQ(wire.sent(), (std::vector<uint8_t>{0x41, 0x42}));
  t += ct - 1ns;
  EXPECT_EQ(read(uart::lsr) & 0x60, 0x20);
  t += 1ns;
  EXPECT_EQ(read(uart::lsr) & 0x60, 0x60);
}

// A line that takes no byte for a while (a break of the host's, a far end
// that holds its bytes): what the program writes waits, and a byte written
// once the line moves again waits for THR to empty rather than overwrite
// the one there, which only the line held up. On a line that never held
// anything up, THR is overwritten as on the part.
TEST_F(uart_chip, bytes_a_line_held_up_go_out_in_order_and_none_is_overwritten) {
  wire.hold_sends(true);
  chip.write(uart::rbr_thr, 'A', t);  // into the shift register, to wait there
  EXPECT_FALSE(chip.write_would_wait(uart::rbr_thr));
  chip.write(uart::rbr_thr, 'B', t);  // into THR behind it
  EXPECT_TRUE(chip.write_would_wait(uart::rbr_thr));
  t += 250ms;
  wire.hold_sends(false);
  chip.advance(t);  // A shifts out only now
  EXPECT_TRUE(chip.write_would_wait(uart::rbr_thr)) << "B would be overwritten";
  t += ct;
  chip.advance(t);  // B follows it into the shift register
  EXPECT_FALSE(chip.write_would_wait(uart::rbr_thr));
  chip.write(uart::rbr_thr, 'C', t);
  chip.write(uart::rbr_thr, 'D', t);  // the program's own haste: C is overwritten
  chip.advance(t + 3 * ct);
  EXPECT_EQ(wire.sent(), (std::vector<uint8_t>{'A', 'B', 'D'}));
}

TEST_F(uart_chip, a_burst_is_paced_to_the_wire_and_overruns_only_when_left_unread) {
  wire.push({1, 2, 3});
  chip.advance(t);
  EXPECT_EQ(read(uart::rbr_thr), 1);
  chip.advance(t + ct - 1ns);  // not a character time yet
  EXPECT_EQ(read(uart::lsr) & 0x01, 0);
  t += ct;
  chip.advance(t);
  EXPECT_EQ(read(uart::lsr) & 0x03, 0x01);
  // Byte 2 is left unread for a whole character time: byte 3 overwrites it.
  t += ct;
  chip.advance(t);
  EXPECT_EQ(read(uart::lsr) & 0x03, 0x03);
  EXPECT_EQ(read(uart::rbr_thr), 3);
  EXPECT_EQ(read(uart::lsr) & 0x03, 0x00);
}

// After a quiet gap a chunk came off the wire as early as the line may have
// held it, but not before the last character sent started; what that puts
// in the past is there at once, a character time apart, and the rest keeps
// the wire's pace.
TEST(uart_receiver, a_chunk_after_a_quiet_gap_is_dated_back_by_the_lines_transit_at_most) {
  const pc::clock::duration never_sent = -1h;
  const struct {
    const char* what;
    pc::clock::duration transit, sent;  // before the chunk is taken
    pc::clock::duration came;           // its first byte, from when it is taken
    size_t at_once;                     // bytes there when it is taken
  } cases[] = {
      {"a line that hands bytes over as they come", 0ms, never_sent, 0ms, 1},
      {"a line of the host's", 16ms, never_sent, -16ms, 16},  // 16 ms / 1.04 ms
      {"... after a character sent 5 ms before", 16ms, -5ms, -5ms, 5},
  };
  for (const auto& c : cases) {
    test_support::scripted_line wire(c.transit);
    uart chip(&wire);
    arrivals tap;
    chip.set_tap(&tap);
    const pc::clock::time_point t = pc::clock::now();
    open_at_9600(chip, t - 1h);
    const pc::clock::duration ct = chip.char_time();
    if (c.sent != never_sent) chip.write(uart::rbr_thr, 'x', t + c.sent);
    wire.push(std::vector<uint8_t>(20, 'a'));
    EXPECT_EQ(bytes_there(chip, t), c.at_once) << c.what;
    ASSERT_EQ(tap.at.size(), c.at_once) << c.what;
    EXPECT_EQ(tap.at[0], t + c.came) << c.what;
    const pc::clock::time_point next = t + c.came + static_cast<int>(c.at_once) * ct;
    EXPECT_EQ(bytes_there(chip, next - 1ns), 0u) << c.what;
    EXPECT_EQ(bytes_there(chip, next), 1u) << c.what;
    for (size_t i = 1; i < tap.at.size(); ++i) EXPECT_EQ(tap.at[i] - tap.at[i - 1], ct) << c.what;
  }
}

// Within a burst the wire's pace holds: a chunk that reaches the line while
// the receiver still works through the last one is due a character time
// after its last byte, not dated back again; after a gap longer than the
// receiver may catch up, it starts afresh.
TEST_F(uart_on_a_host_line, a_chunk_within_a_burst_follows_the_last_byte_by_a_character_time) {
  arrivals tap;
  chip.set_tap(&tap);
  wire.push(std::vector<uint8_t>(20, 'a'));
  EXPECT_EQ(bytes_there(chip, t), 16u);  // from t - 16 ms: the 17th is due 0.67 ms on
  ASSERT_EQ(tap.at.size(), 16u);
  EXPECT_EQ(tap.at[0], t - 16ms);

  wire.push(std::vector<uint8_t>(10, 'b'));
  EXPECT_EQ(bytes_there(chip, t + 5ms), 5u);  // the 21st came 16 ms - 20 characters after t
  EXPECT_EQ(bytes_there(chip, t + 15ms), 9u);
  ASSERT_EQ(tap.at.size(), 30u);
  for (size_t i = 1; i < tap.at.size(); ++i) EXPECT_EQ(tap.at[i] - tap.at[i - 1], ct);

  wire.push('c');
  EXPECT_EQ(bytes_there(chip, t + 100ms), 1u);
  ASSERT_EQ(tap.at.size(), 31u);
  EXPECT_EQ(tap.at[30], t + 100ms - 16ms);
}

// What the machine takes after a character sent came after it, however
// close it follows a burst, and whether or not the receiver still catches
// up: the echo of a key is never dated before the key.
TEST_F(uart_on_a_host_line, what_is_taken_after_a_character_sent_is_not_dated_before_it) {
  arrivals tap;
  chip.set_tap(&tap);
  wire.push(std::vector<uint8_t>(30, 'a'));
  EXPECT_EQ(bytes_there(chip, t), 16u);  // from t - 16 ms, the 17th due 0.67 ms on
  const struct {
    const char* what;
    pc::clock::duration after;  // the key, after the last look
    size_t taken;               // then, at once
  } cases[] = {{"a key while the receiver catches up", 0ms, 1},
               {"a key just after the burst", 20ms, 1}};
  for (const auto& c : cases) {
    t += c.after;
    bytes_there(chip, t);
    const pc::clock::time_point key = t + 1ms;
    chip.write(uart::rbr_thr, 'k', key);
    wire.push(std::vector<uint8_t>{'k', 'k'});
    EXPECT_EQ(bytes_there(chip, key), c.taken) << c.what;
    EXPECT_EQ(tap.at.back(), key) << c.what;
    for (size_t i = 1; i < tap.at.size(); ++i) ASSERT_GE(tap.at[i], tap.at[i - 1]) << c.what;
  }
}

// A line that lends what it holds, as a serial device does.
class lending_line final : public pc::line {
 public:
  explicit lending_line(std::vector<pc::rx_byte> bytes) : held_(std::move(bytes)) {
    run_ = {held_.data(), held_.data() + held_.size()};
    lent_ = &run_;
  }
  pc::io_wait wait() override { return {}; }
  void service(short) override {}
  bool receive(pc::rx_byte& out) override {
    if (run_.next == run_.end) return false;
    out = *run_.next++;
    ++given;
    return true;
  }
  void transmit(uint8_t) override {}
  void set_frame(const pc::frame&) override {}
  void set_break(bool) override {}
  void set_modem_control(bool, bool) override {}
  int given = 0;  // bytes receive() gave

 private:
  std::vector<pc::rx_byte> held_;
  pc::rx_run run_;
};

// What a line lends the UART takes without a call to receive(), with the
// same pace, values and marks as what a line gives through receive().
TEST(uart_receiver, takes_what_its_line_lends_as_it_takes_what_it_is_given) {
  const std::vector<pc::rx_byte> bytes = {
      {'a', 0}, {'b', pc::rx_parity}, {'c', 0}, {0, pc::rx_break}, {'d', 0}, {'e', 0}};
  test_support::scripted_line given;
  for (const pc::rx_byte& b : bytes) given.push(b.value, b.marks);
  lending_line lent(bytes);
  uart by_receive(&given), by_lending(&lent);
  arrivals given_at, lent_at;
  by_receive.set_tap(&given_at);
  by_lending.set_tap(&lent_at);
  const pc::clock::time_point start = pc::clock::now();
  open_at_9600(by_receive, start);
  open_at_9600(by_lending, start);
  // Read every half character, but for one byte left unread a whole
  // character time (an overrun).
  std::vector<std::pair<uint8_t, uint8_t>> seen[2];
  uart* chips[2] = {&by_receive, &by_lending};
  for (int step = 0; step < 20; ++step) {
    pc::clock::time_point t = start + step * by_receive.char_time() / 2;
    for (int i = 0; i < 2; ++i) {
      chips[i]->advance(t);
      uint8_t lsr = chips[i]->read(uart::lsr, t);
      if ((lsr & uart::lsr_dr) && step != 6 && step != 7)
        seen[i].push_back({lsr, chips[i]->read(uart::rbr_thr, t)});
    }
  }
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(lent_at.at, given_at.at);
  EXPECT_EQ(by_lending.counts().overrun, 1u);
  EXPECT_EQ(by_lending.bytes_taken(), bytes.size());
  EXPECT_EQ(lent.given, 0);
}

TEST_F(uart_chip, loop_mode_feeds_the_receiver_and_not_the_line) {
  chip.write(uart::mcr, 0x1B, t);
  chip.write(uart::rbr_thr, 0x5A, t);
  chip.advance(t);
  EXPECT_TRUE(wire.sent().empty());
  EXPECT_EQ(read(uart::rbr_thr), 0x5A);
  EXPECT_EQ(read(uart::msr) & 0xF0, 0xB0);  // RTS->CTS, DTR->DSR, OUT2->DCD
}

TEST(pic_chip, edge_triggered_requests_priority_and_end_of_interrupt) {
  pc::pic p;
  EXPECT_EQ(p.read(0x21), 0xBC);
  p.write(0x21, 0xA4);  // IRQ 3 and 4 unmasked
  p.set_level(4, true);
  p.set_level(3, true);
  EXPECT_EQ(p.pending(), 3);
  EXPECT_EQ(p.acknowledge(), 0x0B);
  EXPECT_EQ(p.pending(), -1);  // IRQ 4 waits: lower priority than the one in service
  p.write(0x20, 0x20);
  EXPECT_EQ(p.acknowledge(), 0x0C);
  p.write(0x20, 0x20);
  // IRQ 3 is still high: no new edge, no new request.
  EXPECT_EQ(p.pending(), -1);
  p.set_level(3, false);
  p.set_level(3, true);
  EXPECT_EQ(p.pending(), 3);
  // A request withdrawn before it is taken is gone; a masked one waits.
  p.set_level(3, false);
  EXPECT_EQ(p.pending(), -1);
  p.write(0x21, 0xAC);
  p.set_level(3, true);
  EXPECT_EQ(p.pending(), -1);
  p.write(0x21, 0xA4);
  EXPECT_EQ(p.pending(), 3);
  p.write(0x20, 0x0A);  // OCW3: read IRR
  EXPECT_EQ(p.read(0x20), 0x08);
}

}  // namespace
