// The poll clock keeps the count's pace: a host that wakes the machine late
// has that made up by the next counted wait, so waits in a row take what
// their polls say, not the host's timer latency on top of each.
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
using std::chrono::steady_clock;

// Wakes every timed sleep 2 ms after its deadline, as a slow host would,
// and keeps how long each timed sleep was asked to last.
class late_waiter final : public pc::waiter {
 public:
  void wait(pc::wait_slot* slots, size_t n, pc::clock::time_point deadline) override {
    bool timed = deadline != pc::clock::time_point::max();
    if (timed) asked.push_back(deadline - pc::clock::now());
    inner_.wait(slots, n, deadline);
    bool ready = false;
    for (size_t i = 0; i < n; ++i) ready |= slots[i].revents != 0;
    if (!ready && timed) std::this_thread::sleep_for(2ms);
  }

  std::vector<pc::clock::duration> asked;

 private:
  host::poll_waiter inner_;
};

TEST(poll_clock, waits_in_a_row_keep_the_pace_of_their_polls) {
  test_support::scripted_line wire;
  late_waiter sleeper;
  pc::machine m({sleeper});
  m.plug_com2(&wire);
  pc::install(&m);
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);

  // Ten quiet drains of 1,024 polls of 20 us: 204.8 ms. Each sleep is at
  // least 2 ms late, and each is made up by the next (up to 2 ms kept at a
  // time): every sleep after the first is asked 2 ms shorter, so the whole
  // runs late by one wake-up, not by ten. What the sleeps are asked is
  // looked at, not how long they took: a loaded host wakes later still,
  // and the make-up holds all the same.
  sleeper.asked.clear();
  auto start = steady_clock::now();
  uint64_t polls = m.polls_waited();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(com_receive(), -1);
  auto took = steady_clock::now() - start;
  EXPECT_EQ(m.polls_waited() - polls, 10u * COM_POLL_LIMIT);
  const pc::clock::duration drain = COM_POLL_LIMIT * pc::default_poll_time;
  EXPECT_GE(took, 10 * drain - 2ms);
  ASSERT_EQ(sleeper.asked.size(), 10u);
  EXPECT_LE(sleeper.asked[0], drain);
  for (size_t i = 1; i < sleeper.asked.size(); ++i) {
    EXPECT_LE(sleeper.asked[i], drain - 2ms) << "sleep " << i << " made nothing up";
  }

  com_close();
  pc::install(nullptr);
}

}  // namespace
