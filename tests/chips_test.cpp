// The UART and the interrupt controller against their documented behaviour,
// on a clock the test moves by hand.
#include <gtest/gtest.h>

#include "platform/pc/pic.h"
#include "platform/pc/uart.h"
#include "tests/support/scripted_line.h"

namespace {

using namespace std::chrono_literals;
using pc::uart;

class uart_chip : public ::testing::Test {
 protected:
  // 9600 baud 8N1, interrupts as the driver enables them, OUT2 on.
  void SetUp() override {
    chip.write(uart::lcr, 0x80, t);
    chip.write(uart::rbr_thr, 0x0C, t);
    chip.write(uart::ier, 0x00, t);
    chip.write(uart::lcr, 0x03, t);
    chip.write(uart::mcr, 0x0B, t);
    chip.write(uart::ier, 0x05, t);
    ct = chip.char_time();
  }
  uint8_t read(uint8_t r) { return chip.read(r, t); }

  test_support::scripted_line wire;
  uart chip{&wire};
  pc::clock::time_point t = pc::clock::now();
  pc::clock::duration ct{};
};

TEST_F(uart_chip, character_time_follows_divisor_and_frame) {
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(ct).count(), 1041666);
  chip.write(uart::lcr, 0x1F, t);  // 8 data, even parity, 2 stop: 12 bits
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(chip.char_time()).count(),
            1250000);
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

TEST_F(uart_chip, divisor_reaches_the_line_only_when_the_latch_closes) {
  chip.write(uart::lcr, 0x80, t);
  chip.write(uart::rbr_thr, 0x06, t);  // 19200
  EXPECT_EQ(wire.frames().size(), 1u);
  chip.write(uart::lcr, 0x1A, t);  // 7 data, even parity, 1 stop
  std::vector<pc::frame> frames = wire.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (pc::frame{12, 8, 1, pc::parity::none}));
  EXPECT_EQ(frames[1], (pc::frame{6, 7, 1, pc::parity::even}));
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
