// The driver against the machine model, with a scripted line behind COM2.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/pc/machine.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"

namespace {

using pc::io_event;
using std::chrono::steady_clock;

constexpr uint16_t com2 = 0x2F8;

class driver : public test_support::machine_fixture {
 protected:
  uint8_t mask() { return port_in(0x21); }
};

// A golden trace of every port access, which guards these orderings:
// - at open, IRQ 3 unmasked at the 8259 before the UART is programmed;
// - the divisor: DLAB, DLL, DLM, then LCR with the frame, which closes the
//   latch, so that the line is handed the whole frame once;
// - MCR (OUT2 puts the UART's request on the bus) before IER, and the
//   receiver's leftovers (RBR, LSR) read last;
// - at close, IER off before IRQ 3 is masked again.
// The vector table is memory, not a port, so the trace cannot show when the
// handler is hooked or put back; open and close run with interrupts off, so
// no interrupt can show it either. The vector is checked once open and once
// closed.
TEST_F(driver, open_and_close_touch_the_hardware_in_order) {
  isr_t before = vector_get(0x0B);
  uint8_t mask_before = mask();
  std::vector<io_event> trace;
  m.trace_io(&trace);

  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  std::vector<io_event> opening = {
      {false, 0x21, mask_before},
      {true, 0x21, static_cast<uint8_t>(mask_before & ~0x08)},  // IRQ 3 unmasked
      {true, com2 + 3, 0x80},                                   // DLAB
      {true, com2 + 0, 0x0C},                                   // DLL: 115200 / 9600
      {true, com2 + 1, 0x00},                                   // DLM
      {true, com2 + 3, 0x03},                                   // 8N1, latch closed
      {true, com2 + 4, 0x0B},                                   // DTR, RTS, OUT2
      {true, com2 + 1, 0x05},                                   // IER
      {false, com2 + 0, 0x00},
      {false, com2 + 5, 0x60},
  };
  EXPECT_EQ(trace, opening);
  EXPECT_EQ(vector_get(0x0B), &com_isr);
  EXPECT_EQ(com_state.status, 0);

  trace.clear();
  com_close();
  m.trace_io(nullptr);
  std::vector<io_event> closing = {
      {true, com2 + 1, 0x00},
      {false, 0x21, static_cast<uint8_t>(mask_before & ~0x08)},
      {true, 0x21, mask_before},
  };
  EXPECT_EQ(trace, closing);
  EXPECT_EQ(vector_get(0x0B), before);
  EXPECT_EQ(mask(), mask_before);

  // The host line saw the whole frame once, never the half-written latch.
  std::vector<pc::frame> frames = wire.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (pc::frame{12, 8, pc::stop_bits::one, pc::parity::none}));
  EXPECT_EQ(wire.modem_controls().back(), std::make_pair(true, true));
}

TEST_F(driver, refused_open_and_close_when_not_open_leave_the_hardware_alone) {
  isr_t before = vector_get(0x0C);
  std::vector<io_event> trace;
  m.trace_io(&trace);
  EXPECT_EQ(com_open(4, 9600, 3, 0x4000), 0);
  EXPECT_EQ(com_open(0, 0, 3, 0x4000), 0);
  com_close();
  m.trace_io(nullptr);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(vector_get(0x0C), before);
}

TEST_F(driver, ring_holds_its_size_drops_the_next_and_wraps) {
  // At 57600 baud the 16,385 bytes take 2.8 s of wire time.
  ASSERT_EQ(com_open(1, 57600, 3, 0x4000), 1);
  for (int i = 0; i < 16385; ++i) wire.push(static_cast<uint8_t>(i * 7 + i / 256));
  ASSERT_TRUE(eventually([] { return com_state.status & COM_OVERFLOW; }));
  // A slow host is not an overrun: the program read every byte in time.
  EXPECT_FALSE(com_state.status & COM_OVERRUN);
  EXPECT_EQ(com_state.free, 0);
  EXPECT_EQ(com_state.head, 0);  // wrapped after index 16,383

  for (int i = 0; i < 16384; ++i) {
    int byte = com_receive();
    ASSERT_EQ(byte, static_cast<uint8_t>(i * 7 + i / 256)) << "at " << i;
  }
  EXPECT_EQ(com_state.tail, 0);
  EXPECT_EQ(com_receive(), -1);  // the 16,385th was dropped

  wire.push({0xA1, 0xA2});
  EXPECT_EQ(com_receive(), 0xA1);
  EXPECT_EQ(com_receive(), 0xA2);
  EXPECT_EQ(com_state.head, 2);
  EXPECT_EQ(com_state.tail, 2);
  EXPECT_EQ(com_state.free, 0x4000);
}

// The quiet time the model works out is what the driver's wait takes.
static_assert(pc::polls_per_quiet_time == COM_POLL_LIMIT);

TEST_F(driver, receive_gives_up_after_its_poll_limit) {
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  uint64_t polls = m.polls_waited();
  auto start = steady_clock::now();
  EXPECT_EQ(com_receive(), -1);
  auto took = steady_clock::now() - start;
  // 1,025 looks are 1,024 polls apart: 20.48 ms on this machine's clock.
  EXPECT_EQ(m.polls_waited() - polls, COM_POLL_LIMIT);
  EXPECT_GE(took, 1024 * m.poll_time());
  EXPECT_TRUE(com_state.status & COM_TIMEOUT);
}

TEST_F(driver, receive_returns_a_byte_that_comes_during_the_polls) {
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  std::thread far([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    wire.push(0x41);
  });
  uint64_t polls = m.polls_waited();
  EXPECT_EQ(com_receive(), 0x41);
  far.join();
  EXPECT_LT(m.polls_waited() - polls, COM_POLL_LIMIT);
  EXPECT_FALSE(com_state.status & COM_TIMEOUT);
}

TEST_F(driver, line_errors_are_sticky_and_the_byte_is_kept) {
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  wire.push(0x55, pc::rx_framing);
  wire.push(0x66);
  EXPECT_EQ(com_receive(), 0x55);
  EXPECT_EQ(com_receive(), 0x66);
  EXPECT_EQ(com_state.status & (COM_FRAMING | COM_PARITY | COM_OVERRUN), COM_FRAMING);
  // A break is not a time-out: its LSR bit is kept out of the flags.
  wire.push(0x00, pc::rx_break);
  EXPECT_EQ(com_receive(), 0x00);
  EXPECT_FALSE(com_state.status & COM_TIMEOUT);
  EXPECT_TRUE(com_state.status & COM_FRAMING);
}

// A handler that serves one cause and acknowledges the 8259 without looking
// again: with a second cause pending, the UART's interrupt line never falls,
// the edge-triggered controller sees no new edge, and reception stops.
std::vector<uint8_t> one_shot_bytes;
void one_shot_isr() {
  uint8_t id = port_in(com2 + 2);
  if ((id & 0x06) == 0x04) one_shot_bytes.push_back(port_in(com2));
  if ((id & 0x06) == 0x06) port_in(com2 + 5);
  port_out(0x20, 0x20);
}

TEST_F(driver, a_handler_that_does_not_loop_stalls_reception) {
  ASSERT_EQ(com_open(1, 57600, 3, 0x4000), 1);
  one_shot_bytes.clear();
  vector_set(0x0B, one_shot_isr);
  uint64_t taken = m.interrupts_taken();
  wire.push(0x10, pc::rx_parity);  // line status and received data at once
  wire.push({0x11, 0x12, 0x13});
  ASSERT_TRUE(eventually([&] { return m.interrupts_taken() > taken; }));
  auto later = steady_clock::now() + std::chrono::milliseconds(50);
  eventually([&] { return steady_clock::now() > later; });
  EXPECT_EQ(m.interrupts_taken(), taken + 1);
  EXPECT_TRUE(one_shot_bytes.empty());
  vector_set(0x0B, com_isr);
}

// A handler that opens the divisor latch between its reads: what it reads
// at offsets 0 and 1 is then DLL and DLM, whatever the reads before found.
std::vector<uint8_t> latch_reads;
void latch_reading_isr() {
  while (port_in(com2 + 2) != 0x01) {
    uint8_t lcr = port_in(com2 + 3);
    port_out(com2 + 3, lcr | 0x80);
    latch_reads.push_back(port_in(com2));
    latch_reads.push_back(port_in(com2 + 1));
    port_out(com2 + 3, lcr);
    latch_reads.push_back(port_in(com2));
  }
  port_out(0x20, 0x20);
}

TEST_F(driver, a_handlers_reads_follow_the_divisor_latch_it_opens) {
  ASSERT_EQ(com_open(1, 57600, 3, 0x4000), 1);  // divisor 2
  latch_reads.clear();
  vector_set(0x0B, latch_reading_isr);
  wire.push({0x41, 0x42});
  EXPECT_TRUE(eventually([&] { return latch_reads.size() >= 6; }));
  EXPECT_EQ(latch_reads, (std::vector<uint8_t>{2, 0, 0x41, 2, 0, 0x42}));
  vector_set(0x0B, com_isr);
}

TEST_F(driver, send_waits_until_the_byte_has_left) {
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  auto start = steady_clock::now();
  com_send(0x41);
  auto took = steady_clock::now() - start;
  EXPECT_EQ(wire.sent(), std::vector<uint8_t>{0x41});
  // Ten bits at 9600 baud; well inside the poll limit.
  EXPECT_GE(took, std::chrono::microseconds(1041));
  EXPECT_FALSE(com_state.status & COM_TIMEOUT);
  EXPECT_EQ(port_in(com2 + 5) & 0x60, 0x60);
}

TEST_F(driver, send_gives_up_when_the_character_outlasts_the_poll_limit) {
  // At 110 baud a character takes 91 ms, longer than 1,024 polls.
  ASSERT_EQ(com_open(1, 110, 3, 0x4000), 1);
  com_send(0x42);
  EXPECT_TRUE(com_state.status & COM_TIMEOUT);
  EXPECT_EQ(wire.sent(), std::vector<uint8_t>{0x42});
}

// Golden traces of the writes: mark parity sets OUT1 in MCR before it
// changes the parity in LCR, and space parity changes LCR before it clears
// OUT1 in MCR; each writes nothing else.
TEST_F(driver, mark_and_space_parity_move_only_their_bits_in_order) {
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  std::vector<io_event> trace;
  m.trace_io(&trace);
  com_mark_parity();
  std::vector<io_event> writes;
  for (const io_event& e : trace) {
    if (e.write) writes.push_back(e);
  }
  EXPECT_EQ(writes, (std::vector<io_event>{{true, com2 + 4, 0x0F}, {true, com2 + 3, 0x2B}}));

  trace.clear();
  writes.clear();
  com_space_parity();
  m.trace_io(nullptr);
  for (const io_event& e : trace) {
    if (e.write) writes.push_back(e);
  }
  EXPECT_EQ(writes, (std::vector<io_event>{{true, com2 + 3, 0x3B}, {true, com2 + 4, 0x0B}}));
  EXPECT_EQ(port_in(com2 + 3), 0x3B);
  EXPECT_EQ(port_in(com2 + 4), 0x0B);

  std::vector<pc::frame> frames = wire.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].parity, pc::parity::mark);
  EXPECT_EQ(frames[2].parity, pc::parity::space);
  EXPECT_EQ(frames[2].data_bits, 8);
}

TEST_F(driver, flush_on_a_quiet_line_clears_the_timeout_it_set) {
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  EXPECT_EQ(com_receive(), -1);
  uint64_t polls = m.polls_waited();
  com_flush();
  EXPECT_EQ(m.polls_waited() - polls, COM_POLL_LIMIT);
  EXPECT_EQ(com_state.status, 0);
  EXPECT_EQ(com_state.free, com_state.size);
}

TEST_F(driver, flush_discards_what_waits_and_resets_the_ring) {
  ASSERT_EQ(com_open(1, 57600, 3, 0x4000), 1);
  wire.push({1, 2, 3, 4, 5});
  wire.push(6, pc::rx_overrun);
  ASSERT_TRUE(eventually([] { return com_state.free == 0x4000 - 6; }));
  com_flush();
  EXPECT_EQ(com_state.head, 0);
  EXPECT_EQ(com_state.tail, 0);
  EXPECT_EQ(com_state.free, 0x4000);
  EXPECT_EQ(com_state.status, 0);
  wire.push(0x77);
  EXPECT_EQ(com_receive(), 0x77);
}

}  // namespace
