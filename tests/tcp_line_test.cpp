/*
 * Plays both ends of a network connection in one test body: a listener on loopback is the far end,
 * and the line under test is worked through drive() until a predicate holds. Since the same code
 * feeds the peer socket and takes from the line, the far end's sends must not block on the line.
 * The events that wait() asks for serve as the view into the line: no POLLIN means it has stopped
 * reading, POLLOUT means output is still queued. Loss and recovery are judged by the notices on
 * stderr, so the capture is set up before the line is opened.
 */
#include "platform/host/lines/tcp_line.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "platform/host/lines/rfc2217_line.h"
#include "tests/support/bytes.h"
#include "tests/support/fd_io.h"
#include "tests/support/line_driver.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/tcp_listener.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test_support::all_byte_values;
using test_support::drive;
using test_support::listener;
using test_support::stderr_capture;
using test_support::take_all;

// Far more than the line queues: it must stop reading, not drop.
TEST(tcp_line, a_full_receive_queue_stops_reading_and_loses_nothing) {
  listener far;
  std::string error;
  auto line = host::open_tcp_line("127.0.0.1", far.port(), error);
  ASSERT_TRUE(line) << error;
  int peer = far.accept_one();
  ASSERT_GE(peer, 0);

  // 1024 rounds of the 256 byte values, 262144 bytes in all.
  const std::string sent = all_byte_values(1024);
  size_t offered = 0;
  auto offer = [&] {
    if (offered == sent.size()) return;
    // Without MSG_DONTWAIT a full socket would block here, and the line that has to empty it would
    // never run again. A short send moves the offset on; a refused one is simply tried at the next
    // pass.
    ssize_t n = send(peer, sent.data() + offered, sent.size() - offered, MSG_DONTWAIT);
    if (n > 0) offered += static_cast<size_t>(n);
  };
  bool stopped_reading = false;
  // Nothing is received in this phase, so the queue can only fill.
  EXPECT_TRUE(drive(*line, [&] {
    offer();
    stopped_reading = !(line->wait().events & POLLIN);
    return stopped_reading;
  }));
  std::string got;
  uint8_t marks = 0;
  EXPECT_TRUE(drive(*line, [&] {
    // The first phase may have ended with part of the data not yet accepted by the kernel, so the
    // offering goes on while the queue is drained.
    offer();
    for (pc::rx_byte b; line->receive(b);) {
      got += static_cast<char>(b.value);
      // Marks are OR-ed together, so a single marked byte anywhere still shows at the end.
      marks |= b.marks;
    }
    return got.size() >= sent.size();
  }));
  EXPECT_TRUE(got == sent) << got.size() << " bytes came";
  EXPECT_EQ(marks, 0);
  close(peer);
}

TEST(tcp_line, a_first_connection_that_fails_is_an_error_naming_host_and_port) {
  const std::string port = test_support::free_port();
  struct {
    std::string host, port, start, reason;  // reason "": any
  } cases[] = {
      {"127.0.0.1", port, "127.0.0.1:" + port + ": ", "Connection refused"},
      {"::1", port, "[::1]:" + port + ": ", ""},  // refused, or no IPv6 here
      {"127.0.0.1", "no-such-service", "127.0.0.1:no-such-service: ", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(host::open_tcp_line(c.host, c.port, error));
    // rfind from position 0 is a prefix test. It must be an ASSERT: substr below throws if the
    // message is shorter than the prefix.
    ASSERT_EQ(error.rfind(c.start, 0), 0u) << error;
    std::string reason = error.substr(c.start.size());
    if (c.reason.empty()) {
      EXPECT_FALSE(reason.empty());
    } else {
      EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(tcp_line, a_far_end_that_stops_reading_never_blocks_writes) {
  listener far(0, 4096);
  std::string error;
  auto line = host::open_tcp_line("127.0.0.1", far.port(), error);
  ASSERT_TRUE(line) << error;
  int peer = far.accept_one();
  ASSERT_GE(peer, 0);
  // Small kernel buffers both ends, so that the line's own queue fills.
  int small = 4096;
  ASSERT_EQ(setsockopt(line->wait().fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const int total = 1024 * 1024;
  auto start = steady_clock::now();
  // The cast keeps the low byte, so the values run 0 to 255 and start over at i = 256. Nobody
  // reads the peer during the loop; a write that waited for room would wait forever.
  for (int i = 0; i < total; ++i) line->transmit(static_cast<uint8_t>(i));
  EXPECT_LT(steady_clock::now() - start, 20s);
  EXPECT_TRUE(line->wait().events & POLLOUT);  // what is queued goes when it can
  // Much was dropped; what came first arrives as it was sent.
  std::string got;
  // Each pass empties the peer for a short while, which gives the line room to send; its queue is
  // empty once it no longer asks for POLLOUT.
  EXPECT_TRUE(drive(*line, [&] {
    got += test_support::read_for(peer, total, 20);
    return !(line->wait().events & POLLOUT);
  }));
  // More than 256 bytes are needed for the prefix comparison below; fewer than 524288, half the
  // total, shows that bytes were dropped rather than queued without limit.
  EXPECT_GT(got.size(), 256u);
  EXPECT_LT(got.size(), static_cast<size_t>(total) / 2);
  EXPECT_EQ(got.substr(0, 256), all_byte_values());
  close(peer);
}

TEST(tcp_line, a_dropped_connection_is_told_of_and_made_again) {
  stderr_capture notices;
  auto far = std::make_unique<listener>();
  const uint16_t port = far->number();
  const std::string name = "127.0.0.1:" + far->port();
  std::string error;
  auto line = host::open_tcp_line("127.0.0.1", far->port(), error);
  ASSERT_TRUE(line) << error;
  int peer = far->accept_one();
  ASSERT_GE(peer, 0);

  close(peer);
  // With the listener gone too, attempts to reconnect are refused and the line stays down for the
  // whole count below.
  far.reset();
  ASSERT_TRUE(drive(*line, [&] { return notices.count(name + ": line lost; reconnecting") > 0; }));

  // Written while the line is down: dropped at once, never sent later, and
  // counted.
  auto start = steady_clock::now();
  for (int i = 0; i < 100000; ++i) line->transmit('x');
  EXPECT_LT(steady_clock::now() - start, 10s);

  const std::string back = name + ": line is back; 100000 bytes sent while it was gone were lost";
  // The same port as before, since the line goes on trying the address it was opened with.
  far = std::make_unique<listener>(port);
  ASSERT_TRUE(drive(
      *line, [&] { return notices.count(back) > 0; }, 20s))
      << notices.text();
  peer = far->accept_one();
  ASSERT_GE(peer, 0);
  test_support::transmit(*line, "hello");
  // Asks for one byte more than "hello", so that a stray 'x' from the time the line was down would
  // show.
  EXPECT_EQ(test_support::read_for(peer, 6, 500), "hello");
  test_support::write_all(peer, "back");
  std::string got;
  EXPECT_TRUE(drive(*line, [&] {
    got += take_all(*line);
    return got.size() >= 4;
  }));
  EXPECT_EQ(got, "back");
  EXPECT_EQ(notices.count(name + ": line lost; reconnecting"), 1u);
  EXPECT_EQ(notices.count(back), 1u);
  close(peer);
}

// A far end that sends more than the line queues, then goes, on each kind
// of network line and in each way a connection ends.
enum class connection_end { reset, reset_found_by_a_write, close };
struct lost_connection {
  const char* what;
  bool rfc2217;
  connection_end how;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const lost_connection& c, std::ostream* out) {
  *out << c.what;
}

class network_lines : public ::testing::TestWithParam<lost_connection> {};

TEST_P(network_lines, a_lost_connection_keeps_every_byte_sent_before_it) {
  using end = connection_end;
  const lost_connection& c = GetParam();
  // 157 rounds give 40192 bytes, cut to 40000: 156 whole rounds and the values 0 to 63.
  const std::string sent = all_byte_values(157).substr(0, 40000);
  stderr_capture notices;
  listener far;
  const std::string name = "127.0.0.1:" + far.port();
  std::string error;
  auto line = c.rfc2217 ? host::open_rfc2217_line("127.0.0.1", far.port(), error)
                        : host::open_tcp_line("127.0.0.1", far.port(), error);
  ASSERT_TRUE(line) << error;
  int peer = far.accept_one();
  ASSERT_GE(peer, 0);
  std::string wire;
  // Telnet, which RFC 2217 runs over, takes 0xFF as a command byte, so data holds it doubled. The
  // 156 of them here make 40156 bytes on the wire.
  for (char ch : sent) wire += c.rfc2217 && ch == '\xff' ? "\xff\xff" : std::string(1, ch);
  test_support::write_all(peer, wire);

  // The line holds what its queue takes; the rest waits in the kernel, all
  // of it sent by the far end.
  ASSERT_TRUE(drive(*line, [&] {
    int unsent = 0;
    // SIOCOUTQ counts what the other side has not yet acknowledged. It must reach 0 first, because
    // a reset throws away whatever the sender still holds.
    ioctl(peer, SIOCOUTQ, &unsent);
    return !(line->wait().events & POLLIN) && unsent == 0;
  }));
  if (c.how == end::close) {
    close(peer);
  } else {
    // Lingering on with a time of 0 makes close() send a reset instead of an orderly end.
    linger reset{1, 0};
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    close(peer);
  }
  if (c.how == end::reset_found_by_a_write) {
    // No events are asked for, so waiting data does not wake the poll; errors and hang-ups are
    // reported regardless.
    pollfd p{line->wait().fd, 0, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);  // the reset has come
    line->transmit('x');
  }

  // A reset is told at once, with every byte kept; a close, once the bytes
  // before it have been taken.
  const std::string lost = name + ": line lost; reconnecting";
  std::string got;
  ASSERT_TRUE(drive(*line, [&] {
    // The end of the stream lies behind the data, and a full queue stops reading, so a close is
    // only reached by taking bytes. For a reset nothing is taken, which shows the notice does not
    // depend on it.
    if (c.how == end::close) got += take_all(*line);
    return notices.count(lost) > 0;
  }));
  got += take_all(*line);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);

  // The far end still listens: the line comes back, and says what the write
  // that found it gone lost.
  const std::string back = c.how == end::reset_found_by_a_write
                               ? name + ": line is back; 1 byte sent while it was gone was lost"
                               : name + ": line is back";
  EXPECT_TRUE(drive(
      *line, [&] { return notices.count(back) > 0; }, 20s))
      << notices.text();
  // Comparing the whole text also rules out repeated or additional notices.
  EXPECT_EQ(notices.text(), "serterm: " + lost + "\nserterm: " + back + "\n");
}

// Two kinds of line times three endings. The lambda turns each `what` into part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    each_kind_and_end, network_lines,
    ::testing::Values(lost_connection{"socket_reset", false, connection_end::reset},
                      lost_connection{"socket_reset_found_by_a_write", false,
                                      connection_end::reset_found_by_a_write},
                      lost_connection{"socket_close", false, connection_end::close},
                      lost_connection{"rfc2217_reset", true, connection_end::reset},
                      lost_connection{"rfc2217_reset_found_by_a_write", true,
                                      connection_end::reset_found_by_a_write},
                      lost_connection{"rfc2217_close", true, connection_end::close}),
    [](const auto& each) { return std::string(each.param.what); });

}  // namespace
