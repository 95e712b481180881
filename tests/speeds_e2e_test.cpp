// The line at any rate (-b) and a machine of any pace (--quiet-time), end
// to end: the device, the port server and the model all run at the rate.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/build_kind.h"
#include "tests/support/bytes.h"
#include "tests/support/deadline.h"
#include "tests/support/device_fixture.h"
#include "tests/support/device_speed.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/ser2net.h"
#include "tests/support/socat_pair.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test_support::eventually;
using test_support::socat_pair;
using test_support::terminal_session;
using test_support::write_all;

TEST(speeds, the_device_runs_at_the_rate_asked) {
  for (uint32_t rate : {300u, 9600u, 115200u, 250000u, 921600u, 3000000u}) {
    test_support::pty_far_end far_end;
    ASSERT_TRUE(far_end.start_and_wait_for_line({"-q", "-b", std::to_string(rate)})) << rate;
    terminal_session& s = *far_end.s;
    EXPECT_EQ(test_support::device_speed(far_end.pair.device()), rate);
    EXPECT_EQ(s.screen(), "") << rate;  // a pty takes any rate: nothing to tell
    s.type(keys::left);
    EXPECT_EQ(s.wait_exit(), 0) << rate;
  }
}

TEST(speeds, a_burst_reaches_the_screen_at_the_pace_of_the_wire) {
  test_support::listener far_end;
  terminal_session s({"-q", "-b", "115200", "socket://127.0.0.1:" + far_end.port()});
  int peer = far_end.accept_one();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(s.wait_ready());
  // 11,520 characters of ten bits: one second at 115200 baud.
  std::string burst(11520, 'x');
  burst.back() = '!';
  auto start = steady_clock::now();
  write_all(peer, burst);
  ASSERT_TRUE(s.wait_for("!", 10000));
  auto took = steady_clock::now() - start;
  EXPECT_GT(took, 900ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(s.screen(), burst);
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  close(peer);
}

// A far end at 3,000,000 baud that writes every 10 ms what the wire brought
// meanwhile, as a USB adapter's latency timer has it: what the machine
// gathers in a burst wait still fits what it reads of the line in a visit,
// so it keeps up, and the pty pair (some 30 KB) never fills.
TEST(speeds, a_stream_in_10_ms_chunks_at_3000000_baud_keeps_up_with_the_wire) {
  if (!test_support::optimised_build) GTEST_SKIP() << "for an optimised build";
  test_support::pty_far_end far_end;
  ASSERT_TRUE(far_end.start_and_wait_for_line({"-q", "-b", "3000000"}));
  terminal_session& s = *far_end.s;
  const int far = far_end.far;

  const std::string sent = test_support::printable_text(900000, 40);  // lines of 40
  const size_t chunk = 3000;  // 10 ms at 300,000 bytes a second
  size_t refused = 0;
  auto start = steady_clock::now();
  for (size_t k = 0; k * chunk < sent.size(); ++k) {
    s.wait_until([&] { return steady_clock::now() >= start + k * 10ms; }, 1000, 1);
    ssize_t n = write(far, sent.data() + k * chunk, chunk);
    refused += chunk - static_cast<size_t>(std::max<ssize_t>(n, 0));
  }
  EXPECT_EQ(refused, 0u);
  EXPECT_TRUE(s.wait_until([&] { return s.screen().size() >= sent.size() - refused; }, 5000));
  EXPECT_TRUE(s.screen() == sent) << s.screen().size() << " of " << sent.size() << " shown";
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(speeds, a_port_server_runs_its_device_at_the_rate) {
  if (!test_support::ser2net_server::installed()) GTEST_SKIP() << "ser2net is not installed";
  socat_pair pair;
  test_support::ser2net_server server(pair.device(), "9600n81");
  ASSERT_TRUE(server.up()) << "ser2net did not listen on " << server.port();
  terminal_session s({"-b", "115200", "rfc2217://127.0.0.1:" + server.port()});
  ASSERT_TRUE(s.wait_ready());
  EXPECT_TRUE(eventually([&] { return test_support::device_speed(pair.device()) == 115200; }))
      << test_support::device_speed(pair.device());
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
}

// The gaps between the bytes of a paced send, at the far end, in ms.
std::vector<double> send_gaps(const std::vector<std::string>& options, size_t bytes) {
  test_support::scratch_dir dir("serterm-pace");
  test_support::spit(dir / "out.bin", std::string(bytes, 'p'));
  socat_pair pair;
  int far = pair.open_far();
  std::vector<std::string> args = options;
  args.push_back(pair.device());
  terminal_session s(args, true, dir.path().string());
  std::vector<double> gaps;
  if (far < 0 || !s.wait_ready()) return gaps;
  s.type(keys::down + "out.bin\r");
  std::vector<steady_clock::time_point> arrivals;
  for (auto end = steady_clock::now() + 20s;
       arrivals.size() < bytes && steady_clock::now() < end;) {
    pollfd p{far, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    ssize_t n = read(far, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) arrivals.push_back(steady_clock::now());
  }
  for (size_t i = 1; i < arrivals.size(); ++i) {
    gaps.push_back(
        std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  s.type(keys::left);
  s.wait_exit();
  close(far);
  return gaps;
}

// The pace of a send. A host that wakes the program late makes a gap
// longer, and the next counted wait makes up for it: the next gap is that
// much shorter (as it is where this end reads a byte late). So single gaps,
// and their median, move with the machine's load, but the mean of a gap
// and the next does not, except for the two pairs that meet the late one,
// one up and one down: the median of those means, over three sends, is the
// program's own pace however often the machine runs it late.
// The pace of each set of options, their sends taking turns, so that a
// change in the machine's load while they run falls on all of them.
std::vector<double> paced_means(const std::vector<std::vector<std::string>>& option_sets) {
  std::vector<std::vector<double>> pairs(option_sets.size());
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < option_sets.size(); ++k) {
      std::vector<double> gaps = send_gaps(option_sets[k], 30);
      EXPECT_EQ(gaps.size(), 29u);
      for (size_t i = 1; i < gaps.size(); ++i) pairs[k].push_back((gaps[i - 1] + gaps[i]) / 2);
    }
  }
  std::vector<double> medians;
  for (auto& p : pairs) {
    if (p.empty()) {
      medians.push_back(0);
      continue;
    }
    std::nth_element(p.begin(), p.begin() + p.size() / 2, p.end());
    medians.push_back(p[p.size() / 2]);
  }
  return medians;
}

TEST(speeds, a_paced_send_waits_the_quiet_time_asked) {
  // A silent far end: each byte takes its character time (1.04 ms at 9600
  // baud), then the line must be quiet for 1,024 polls of the machine's
  // pace: 20 us each by default, 5 ms / 1,024 with --quiet-time 5. The
  // program's own work between two bytes comes on top: little against
  // these quiet times.
  const struct {
    std::vector<std::string> options;
    double expected_ms;
  } cases[] = {
      {{}, 1.042 + 20.48},
      {{"--quiet-time", "5"}, 1.042 + 5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(paced_means({c.options})[0], c.expected_ms, c.expected_ms * 0.03);
  }
  // At a short quiet time that work is a larger part of a gap, and a build
  // with sanitizers makes it larger still; two quiet times at one rate take
  // it out: their gaps differ by the difference of the quiet times alone.
  std::vector<double> quiet =
      paced_means({{"--quiet-time=2.5", "-b", "115200"}, {"--quiet-time=5", "-b", "115200"}});
  const double difference = 5 - 2.5;
  EXPECT_NEAR(quiet[1] - quiet[0], difference, difference * 0.03);
}

}  // namespace
