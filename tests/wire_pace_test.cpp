// The model paces by the frame on the wire, the breakout box's where it
// holds one: on a clock the test moves by hand, two UARTs run side by side
// on loopback plugs, one of them behind a box that puts 7E2 on its wire.
#include <gtest/gtest.h>

#include "platform/host/lines/breakout_box.h"
#include "platform/host/lines/frame_words.h"
#include "platform/host/lines/loopback.h"
#include "platform/pc/uart.h"
#include "tests/support/uart_open.h"

namespace {

using pc::uart;

// A program that keeps the transmitter busy and reads every byte that
// comes back, for `span` from `t`: how many came back.
size_t echoed_in(uart& chip, pc::clock::time_point& t, pc::clock::duration span) {
  const pc::clock::duration step = chip.char_time() / 8;
  size_t received = 0;
  for (pc::clock::time_point end = t + span; t < end; t += step) {
    chip.advance(t);
    if (chip.read(uart::lsr, t) & uart::lsr_thre) chip.write(uart::rbr_thr, 'U', t);
    while (chip.read(uart::lsr, t) & uart::lsr_dr) {
      chip.read(uart::rbr_thr, t);
      ++received;
    }
  }
  return received;
}

TEST(wire_pace, a_7e2_character_takes_11_bit_times_where_8n1_takes_10) {
  std::string error;
  host::breakout_box plain(host::open_loopback(error));
  host::breakout_box converted(host::open_loopback(error));
  converted.hold_frame({7, pc::parity::even, pc::stop_bits::two});
  pc::clock::time_point t = pc::clock::now();
  uart as_set{&plain}, on_7e2{&converted};
  // No interrupts: the test reads the part itself.
  test_support::open_at_9600(as_set, t, 0);
  test_support::open_at_9600(on_7e2, t, 0);
  EXPECT_EQ(host::frame_short(plain.frame_on_wire()), "8N1");
  EXPECT_EQ(host::frame_short(converted.frame_on_wire()), "7E2");

  // The same second of the model's time for each: the character time of
  // the paced send and the pace of what comes back, as a ratio.
  pc::clock::time_point t1 = t, t2 = t;
  double n_8n1 = static_cast<double>(echoed_in(as_set, t1, std::chrono::seconds(1)));
  double n_7e2 = static_cast<double>(echoed_in(on_7e2, t2, std::chrono::seconds(1)));
  EXPECT_GT(n_8n1, 900);
  EXPECT_NEAR(n_8n1 / n_7e2, 11.0 / 10.0, 0.01) << n_8n1 << " against " << n_7e2;
  EXPECT_NEAR(std::chrono::duration<double>(on_7e2.char_time()) /
                  std::chrono::duration<double>(as_set.char_time()),
              1.1, 1e-6);

  // Set back to the UART's frame while it runs: the pace follows.
  converted.hold_frame({});
  on_7e2.wire_changed();
  EXPECT_EQ(host::frame_short(converted.frame_on_wire()), "8N1");
  EXPECT_EQ(on_7e2.char_time(), as_set.char_time());
  n_8n1 = static_cast<double>(echoed_in(as_set, t1, std::chrono::seconds(1)));
  n_7e2 = static_cast<double>(echoed_in(on_7e2, t2, std::chrono::seconds(1)));
  EXPECT_NEAR(n_8n1 / n_7e2, 1.0, 0.01) << n_8n1 << " against " << n_7e2;
}

// Fewer than 8 data bits carry a byte's low bits only, both ways.
TEST(wire_pace, fewer_data_bits_arrive_with_the_high_bits_clear) {
  std::string error;
  host::breakout_box box(host::open_loopback(error));
  box.set_frame({});
  box.hold_frame({7, {}, {}});
  box.transmit(0xC1);
  pc::rx_byte b;
  ASSERT_TRUE(box.receive(b));
  EXPECT_EQ(b.value, 0x41);
  box.hold_frame({5, {}, {}});
  box.transmit(0xFF);
  ASSERT_TRUE(box.receive(b));
  EXPECT_EQ(b.value, 0x1F);
}

// A line that takes bytes only when the test says: a far end that said stop.
class stopping_line final : public pc::line {
 public:
  pc::io_wait wait() override { return {}; }
  void service(short) override {}
  bool receive(pc::rx_byte&) override { return false; }
  bool ready_to_send() const override { return go; }
  void transmit(uint8_t byte) override { sent.push_back(byte); }
  void set_frame(const pc::frame&) override {}
  void set_break(bool) override {}
  void set_modem_control(bool, bool) override {}
  bool go = true;
  std::string sent;
};

// Two bytes written while the line holds the transmitter both go once it
// lets go: the byte in THR is not left to be overwritten while the one
// before it shifts out, for the bus holds the next write until it moves on.
TEST(held_transmitter, loses_no_byte_when_the_line_lets_go) {
  stopping_line wire;
  uart chip{&wire};
  pc::clock::time_point t = pc::clock::now();
  test_support::open_at_9600(chip, t, 0);
  const pc::clock::duration ct = chip.char_time();
  wire.go = false;
  chip.write(uart::rbr_thr, '1', t);  // held in the shift register
  chip.write(uart::rbr_thr, '2', t);  // waits in THR
  EXPECT_TRUE(chip.write_would_wait(uart::rbr_thr));
  t += 10 * ct;
  wire.go = true;
  chip.advance(t);
  EXPECT_EQ(wire.sent, "1");
  EXPECT_TRUE(chip.write_would_wait(uart::rbr_thr)) << "'2' would be overwritten";
  t += ct;
  chip.advance(t);
  EXPECT_EQ(wire.sent, "12");
  EXPECT_FALSE(chip.write_would_wait(uart::rbr_thr));
  chip.write(uart::rbr_thr, '3', t);
  t += 2 * ct;
  chip.advance(t);
  EXPECT_EQ(wire.sent, "123");
}

}  // namespace
