// Every kind of line, opened as a user names it, against a far end: bytes
// of every value arrive whole and in order both ways, with no marks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/lines/line_open.h"
#include "tests/support/bytes.h"
#include "tests/support/fd_io.h"
#include "tests/support/line_driver.h"
#include "tests/support/ser2net.h"
#include "tests/support/socat_pair.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/telnet_reader.h"

namespace {

using namespace std::string_literals;
using test_support::drive;

// What a non-blocking fd has waiting now.
std::string read_waiting(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// The far end of a line: what it sends arrives at the line, and it takes
// what the line transmits, as data bytes.
class far_end {
 public:
  virtual ~far_end() = default;
  // LINE as a user gives it to serterm.
  virtual std::string line_name() const = 0;
  // The line is open: the far end takes it up.
  virtual void attach(pc::line&) {}
  virtual void send(const std::string& data) = 0;
  // The data that has come from the line since the last call.
  virtual std::string take() = 0;
};

// A serial device: one end of a socat pty pair, the test at the other.
class device_far_end : public far_end {
 public:
  device_far_end() : fd_(pair_.open_far()) { EXPECT_GE(fd_, 0); }
  ~device_far_end() override { close(fd_); }
  std::string line_name() const override { return pair_.device(); }
  void send(const std::string& data) override { test_support::write_all(fd_, data); }
  std::string take() override { return read_waiting(fd_); }

 private:
  test_support::socat_pair pair_;
  int fd_;
};

// socket://: the test's listener, the bytes raw on the connection.
class socket_far_end : public far_end {
 public:
  ~socket_far_end() override {
    if (peer_ >= 0) close(peer_);
  }
  std::string line_name() const override { return "socket://127.0.0.1:" + listener_.port(); }
  void attach(pc::line&) override { ASSERT_GE(peer_ = listener_.accept_one(), 0); }
  void send(const std::string& data) override { test_support::write_all(peer_, data); }
  std::string take() override { return read_waiting(peer_); }

 protected:
  test_support::listener listener_;
  int peer_ = -1;
};

// rfc2217:// against a port server the test plays on the raw connection:
// it agrees to COM-PORT-OPTION and binary both ways, doubles each 0xFF it
// sends (IAC IAC), and reads the line's stream as Telnet, so that a 0xFF
// the line does not double is no data byte.
class port_server_far_end : public socket_far_end {
 public:
  std::string line_name() const override { return "rfc2217://127.0.0.1:" + listener_.port(); }
  void attach(pc::line& line) override {
    socket_far_end::attach(line);
    // DO COM-PORT-OPTION; DO and WILL BINARY; DO and WILL SUPPRESS-GO-AHEAD.
    test_support::write_all(peer_, "\xff\xfd\x2c\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03"s);
  }
  void send(const std::string& data) override {
    std::string wire;
    for (char c : data) wire += c == '\xff' ? std::string("\xff\xff") : std::string(1, c);
    socket_far_end::send(wire);
  }
  std::string take() override {
    reader_.feed(read_waiting(peer_));
    EXPECT_FALSE(reader_.error) << "the line sent something that is not Telnet";
    std::string data = reader_.data.substr(taken_);
    taken_ = reader_.data.size();
    return data;
  }

 private:
  test_support::telnet_reader reader_;
  size_t taken_ = 0;
};

// rfc2217:// against ser2net serving one end of a pty pair: the test at the
// pair's other end, where the bytes are raw.
class ser2net_far_end : public far_end {
 public:
  ser2net_far_end() : server_(pair_.device(), "9600n81"), fd_(pair_.open_far()) {
    EXPECT_TRUE(server_.up()) << "ser2net did not listen on " << server_.port();
    EXPECT_GE(fd_, 0);
  }
  ~ser2net_far_end() override { close(fd_); }
  std::string line_name() const override { return "rfc2217://127.0.0.1:" + server_.port(); }
  void send(const std::string& data) override { test_support::write_all(fd_, data); }
  std::string take() override { return read_waiting(fd_); }

 private:
  test_support::socat_pair pair_;
  test_support::ser2net_server server_;
  int fd_;
};

// loop://: the plug wires the line's transmit to its own receive, so the
// line is its own far end: what it takes there is what the line receives,
// and what it sends there is what the line transmits.
class loop_far_end : public far_end {
 public:
  std::string line_name() const override { return "loop://"; }
  void attach(pc::line& line) override { line_ = &line; }
  void send(const std::string& data) override { test_support::transmit(*line_, data); }
  std::string take() override { return test_support::take_all(*line_); }

 private:
  pc::line* line_ = nullptr;
};

struct line_kind {
  const char* name;
  std::function<std::unique_ptr<far_end>()> make;
  bool needs_ser2net = false;
};
void PrintTo(const line_kind& kind, std::ostream* os) {
  *os << kind.name;
}

class line_kinds : public ::testing::TestWithParam<line_kind> {};

TEST_P(line_kinds, carry_every_byte_value_both_ways_in_order) {
  if (GetParam().needs_ser2net && !test_support::ser2net_server::installed()) {
    GTEST_SKIP() << "ser2net is not installed";
  }
  auto far = GetParam().make();
  host::line_error kind;
  std::string error;
  auto line = host::open_line(far->line_name(), kind, error);
  ASSERT_TRUE(line) << far->line_name() << ": " << error;
  ASSERT_NO_FATAL_FAILURE(far->attach(*line));

  // Up and down through every value, and a 0xFF followed by zeros: a device
  // line reads a real 0xFF doubled by the kernel (PARMRK), and 0xFF 0 0 is
  // how it marks a break, so this one must come through as three bytes.
  const std::string all = test_support::all_byte_values();
  const std::string payload =
      all + std::string(all.rbegin(), all.rend()) + std::string("\xff\0\0", 3);

  std::string at_far;
  test_support::transmit(*line, payload);
  EXPECT_TRUE(drive(*line, [&] {
    at_far += far->take();
    return at_far.size() >= payload.size();
  }));

  std::vector<pc::rx_byte> got;
  far->send(payload);
  EXPECT_TRUE(drive(*line, [&] {
    test_support::take_all(*line, &got);
    return got.size() >= payload.size();
  }));
  // Then nothing more, either way: no byte twice.
  drive(
      *line,
      [&] {
        at_far += far->take();
        test_support::take_all(*line, &got);
        return false;
      },
      std::chrono::milliseconds(100));

  EXPECT_TRUE(at_far == payload) << at_far.size() << " of " << payload.size() << " bytes went out";
  std::string values;
  uint8_t marks = 0;
  for (auto b : got) {
    values += static_cast<char>(b.value);
    marks |= b.marks;
  }
  EXPECT_TRUE(values == payload) << values.size() << " of " << payload.size() << " bytes came in";
  EXPECT_EQ(marks, 0);
}

INSTANTIATE_TEST_SUITE_P(
    lines, line_kinds,
    ::testing::Values(line_kind{"device", [] { return std::make_unique<device_far_end>(); }},
                      line_kind{"socket", [] { return std::make_unique<socket_far_end>(); }},
                      line_kind{"rfc2217", [] { return std::make_unique<port_server_far_end>(); }},
                      line_kind{"rfc2217_with_ser2net",
                                [] { return std::make_unique<ser2net_far_end>(); }, true},
                      line_kind{"loop", [] { return std::make_unique<loop_far_end>(); }}),
    [](const auto& kind) { return std::string(kind.param.name); });

}  // namespace
