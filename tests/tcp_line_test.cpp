#include "platform/host/tcp_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/socat_pair.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Runs the line as the machine thread does, until `done` holds or `timeout`
// passes; `done` is asked at least every 20 ms.
template <class F>
bool drive(pc::line& line, F done, std::chrono::milliseconds timeout = 10s) {
  auto end = steady_clock::now() + timeout;
  while (!done()) {
    auto now = steady_clock::now();
    if (now >= end) return false;
    pc::line_wait w = line.wait();
    auto until = std::min({w.deadline, end, now + 20ms});
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    pollfd p{w.fd, w.events, 0};
    short revents = 0;
    if (poll(&p, w.fd >= 0 ? 1 : 0, ms) > 0) revents = p.revents;
    if (revents != 0 || steady_clock::now() >= w.deadline) line.service(revents);
  }
  return true;
}

// Puts stderr into a file while it lives, so the notices can be read.
class stderr_capture {
 public:
  stderr_capture() : file_(tmpfile()) {
    fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~stderr_capture() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    fclose(file_);
  }
  std::string text() const {
    fflush(stderr);
    struct stat st {};
    fstat(fileno(file_), &st);
    std::string out(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = pread(fileno(file_), out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  size_t count(const std::string& notice) const {
    std::string all = text(), line = "serterm: " + notice + "\n";
    size_t n = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }

 private:
  FILE* file_;
  int saved_ = -1;
};

// A listening socket on 127.0.0.1: the far end of the line.
class listener {
 public:
  explicit listener(uint16_t port = 0, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(int));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~listener() { close(fd_); }
  std::string port() const { return std::to_string(port_); }
  uint16_t number() const { return port_; }
  // The accepted connection, non-blocking, or -1.
  int accept_one() const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nobody listens on.
std::string closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return std::to_string(ntohs(a.sin_port));
}

std::string all_byte_values(size_t times = 1) {
  std::string s;
  for (size_t t = 0; t < times; ++t) {
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  return s;
}

TEST(tcp_line, carries_every_byte_value_both_ways_through_a_full_receive_queue) {
  listener far;
  std::string error;
  auto line = host::open_tcp_line("127.0.0.1", far.port(), error);
  ASSERT_TRUE(line) << error;
  int peer = far.accept_one();
  ASSERT_GE(peer, 0);

  for (int b = 0; b < 256; ++b) line->transmit(static_cast<uint8_t>(b));
  EXPECT_EQ(test_support::read_for(peer, 256, 10000), all_byte_values());

  // Far more than the line queues: it must stop reading, not drop.
  const std::string sent = all_byte_values(1024);
  size_t offered = 0;
  auto offer = [&] {
    if (offered == sent.size()) return;
    ssize_t n = send(peer, sent.data() + offered, sent.size() - offered, MSG_DONTWAIT);
    if (n > 0) offered += static_cast<size_t>(n);
  };
  bool stopped_reading = false;
  EXPECT_TRUE(drive(*line, [&] {
    offer();
    stopped_reading = !(line->wait().events & POLLIN);
    return stopped_reading;
  }));
  std::string got;
  uint8_t marks = 0;
  EXPECT_TRUE(drive(*line, [&] {
    offer();
    for (pc::rx_byte b; line->receive(b);) {
      got += static_cast<char>(b.value);
      marks |= b.marks;
    }
    return got.size() >= sent.size();
  }));
  EXPECT_TRUE(got == sent) << got.size() << " bytes came";
  EXPECT_EQ(marks, 0);
  close(peer);
}

TEST(tcp_line, a_first_connection_that_fails_is_an_error_naming_host_and_port) {
  const std::string port = closed_port();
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
  for (int i = 0; i < total; ++i) line->transmit(static_cast<uint8_t>(i));
  EXPECT_LT(steady_clock::now() - start, 20s);
  EXPECT_TRUE(line->wait().events & POLLOUT);  // what is queued goes when it can
  // Much was dropped; what came first arrives as it was sent.
  std::string got;
  EXPECT_TRUE(drive(*line, [&] {
    got += test_support::read_for(peer, total, 20);
    return !(line->wait().events & POLLOUT);
  }));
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
  far.reset();
  ASSERT_TRUE(drive(*line, [&] { return notices.count(name + ": line lost; reconnecting") > 0; }));

  // Written while the line is down: dropped at once, and never sent later.
  auto start = steady_clock::now();
  for (int i = 0; i < 100000; ++i) line->transmit('x');
  EXPECT_LT(steady_clock::now() - start, 10s);

  far = std::make_unique<listener>(port);
  ASSERT_TRUE(drive(
      *line, [&] { return notices.count(name + ": line is back") > 0; }, 20s));
  peer = far->accept_one();
  ASSERT_GE(peer, 0);
  for (char c : std::string("hello")) line->transmit(static_cast<uint8_t>(c));
  EXPECT_EQ(test_support::read_for(peer, 6, 500), "hello");
  test_support::write_all(peer, "back");
  std::string got;
  EXPECT_TRUE(drive(*line, [&] {
    for (pc::rx_byte b; line->receive(b);) got += static_cast<char>(b.value);
    return got.size() >= 4;
  }));
  EXPECT_EQ(got, "back");
  EXPECT_EQ(notices.count(name + ": line lost; reconnecting"), 1u);
  EXPECT_EQ(notices.count(name + ": line is back"), 1u);
  close(peer);
}

}  // namespace
