// When the machine reads its line: a far end that writes a little at a
// time, often, is read a burst wait (up to a quiet time) at a time, as a
// stream; one that writes less often is read as it writes. The program
// drains as it always does, gets every byte, and never finds the line quiet
// in mid-stream.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/host/poll_waiter.h"
#include "platform/pc/machine.h"
#include "serial/com.h"
#include "tests/support/scripted_line.h"

namespace {

using namespace std::chrono_literals;

class counting_waiter final : public pc::waiter {
 public:
  void wait(pc::wait_slot* slots, size_t n, pc::clock::time_point deadline) override {
    ++sleeps;
    inner_.wait(slots, n, deadline);
  }
  int sleeps = 0;

 private:
  host::poll_waiter inner_;
};

TEST(line_reads, a_stream_of_small_writes_is_read_a_burst_wait_at_a_time) {
  const struct {
    pc::clock::duration every;
    int writes;
    double most_sleeps_a_write;
  } cases[] = {
      {1ms, 240, 0.125},  // some 16 reads of 15 writes, not 240 of one
      // Chunks 10 ms apart, as a USB adapter or a far end's timer sends
      // them: two at a time, a read a quiet time (20.48 ms), some 26 sleeps.
      {10ms, 48, 0.6},
      // Farther apart than a stream's reads (15.36 ms here), within the
      // drain's quiet time: each write read as it comes, one sleep a write,
      // and room for a slow build (a sanitizer's) whose visit a write
      // overtakes; two would be a fault.
      {17ms, 12, 1.5},
  };
  for (const auto& c : cases) {
    test_support::scripted_line wire(16ms);  // a line of the host's
    counting_waiter sleeper;
    pc::machine_settings card;
    card.crystal_hz = 115200 * 16 * 12;  // 115200 baud: a write's 8 bytes take 0.7 ms
    pc::machine m({sleeper}, card);
    m.plug_com2(&wire);
    pc::install(&m);
    ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
    std::vector<int> sent;
    for (int i = 0; i < 8 * c.writes; ++i) sent.push_back(i % 251);

    // The far end writes on a schedule of its own; where a loaded machine
    // runs it late, its writes come apart, and it says so.
    std::vector<pc::clock::time_point> written;
    std::thread far([&] {
      const pc::clock::time_point start = pc::clock::now();
      for (int w = 0; w < c.writes; ++w) {
        std::this_thread::sleep_until(start + (w + 1) * c.every);
        std::vector<uint8_t> write;
        for (int i = 0; i < 8; ++i) write.push_back(static_cast<uint8_t>(sent[8 * w + i]));
        wire.push(write);
        written.push_back(pc::clock::now());
      }
    });
    std::vector<int> got;
    int quiet_drains = 0;  // after the first byte: the wire never paused a quiet time
    auto give_up = pc::clock::now() + 10s;
    while (got.size() < sent.size() && pc::clock::now() < give_up) {
      int byte = com_receive();
      if (byte >= 0) got.push_back(byte);
      if (byte < 0 && !got.empty()) ++quiet_drains;
    }
    far.join();
    EXPECT_EQ(got, sent);
    // The far end's own pauses: one of a quiet time (20.48 ms) may end a
    // drain; one of two writes' time or more ends a stream's gathering,
    // which takes two reads and a third to start again.
    int quiet_pauses = 0, broken_up = 0;
    for (size_t w = 1; w < written.size(); ++w) {
      quiet_pauses += written[w] - written[w - 1] >= 20480us;
      broken_up += written[w] - written[w - 1] >= 2 * c.every;
    }
    if (c.every <= 10ms) {
      EXPECT_LE(quiet_drains, quiet_pauses)
          << std::chrono::duration<double, std::milli>(c.every).count();
    }
    EXPECT_LE(sleeper.sleeps, c.most_sleeps_a_write * c.writes + 2 + 3 * broken_up)
        << "writes every " << std::chrono::duration<double, std::milli>(c.every).count() << " ms";
    com_close();
    pc::install(nullptr);
  }
}

// A far end a little faster than the wire's rate (its clock 2 % fast, or a
// pty or socket with no wire at all) keeps the receiver a byte behind at
// each gather's end: the machine then sleeps until that byte's time, as it
// sleeps in any stream, and never wakes to a gather it cannot read (it
// spun through some 20 ms of every quiet time, a third of a core).
TEST(line_reads, a_far_end_faster_than_the_wire_is_read_without_spinning) {
  test_support::scripted_line wire(16ms);
  counting_waiter sleeper;
  pc::machine_settings card;
  card.crystal_hz = 115200 * 16 * 12;  // 115200 baud: 11,520 characters a second
  pc::machine m({sleeper}, card);
  m.plug_com2(&wire);
  pc::install(&m);
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);
  // 118 bytes every 10 ms for 1.5 s: 11,800 a second, 2.4 % over the rate.
  const int writes = 150, chunk = 118;
  std::vector<int> sent;
  for (int i = 0; i < writes * chunk; ++i) sent.push_back(i % 251);
  std::thread far([&] {
    const pc::clock::time_point start = pc::clock::now();
    for (int w = 0; w < writes; ++w) {
      std::this_thread::sleep_until(start + (w + 1) * 10ms);
      std::vector<uint8_t> write;
      for (int i = 0; i < chunk; ++i) write.push_back(static_cast<uint8_t>(sent[chunk * w + i]));
      wire.push(write);
    }
  });
  std::vector<int> got;
  const pc::clock::time_point start = pc::clock::now();
  auto give_up = start + 10s;
  while (got.size() < sent.size() && pc::clock::now() < give_up) {
    int byte = com_receive();
    if (byte >= 0) got.push_back(byte);
  }
  far.join();
  EXPECT_EQ(got, sent);
  // Some 75 quiet times (20.48 ms) pass while the wire takes it all, a
  // gather each; the spin slept some 12,700 times.
  const double quiet_times = std::chrono::duration<double>(pc::clock::now() - start) / 20480us;
  EXPECT_LE(sleeper.sleeps, 2 * quiet_times + 20) << quiet_times << " quiet times";
  com_close();
  pc::install(nullptr);
}

}  // namespace
