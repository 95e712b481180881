// The RFC 2217 line against ser2net, a port server in wide use, serving one
// end of a pty pair: the frame set reaching the device. (Bytes both ways:
// line_kinds_test.cpp, with the other kinds of line.)
#include "platform/host/lines/rfc2217_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fd_io.h"
#include "tests/support/line_driver.h"
#include "tests/support/ser2net.h"
#include "tests/support/socat_pair.h"
#include "tests/support/stderr_capture.h"

namespace {

using test_support::drive;
using test_support::stderr_capture;
using test_support::take_all;

// ser2net serving one end of a pty pair as an RFC 2217 port.
class rfc2217_line_with_ser2net : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::ser2net_server::installed()) GTEST_SKIP() << "ser2net is not installed";
    pair_ = std::make_unique<test_support::socat_pair>();
    // Started at 115200 so that setting 9600 shows on the device.
    server_ = std::make_unique<test_support::ser2net_server>(pair_->device(), "115200n81");
    ASSERT_TRUE(server_->up()) << "ser2net did not listen on " << server_->port();
    std::string error;
    line_ = host::open_rfc2217_line("127.0.0.1", server_->port(), error);
    ASSERT_TRUE(line_) << error;
    far_ = pair_->open_far();
    ASSERT_GE(far_, 0);
  }
  void TearDown() override {
    line_.reset();
    if (far_ >= 0) close(far_);
    server_.reset();
  }
  // What the far end has now, without waiting.
  std::string read_far() const {
    char buffer[4096];
    ssize_t n = read(far_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  static bool has_word(const std::string& text, const std::string& word) {
    std::istringstream words(text);
    for (std::string w; words >> w;) {
      if (w == word) return true;
    }
    return false;
  }

  std::unique_ptr<test_support::socat_pair> pair_;
  std::unique_ptr<test_support::ser2net_server> server_;
  std::unique_ptr<pc::line> line_;
  int far_ = -1;
};

TEST_F(rfc2217_line_with_ser2net, the_frame_set_reaches_the_device) {
  stderr_capture notices;
  line_->set_frame({12, 8, pc::stop_bits::one, pc::parity::none});
  EXPECT_TRUE(drive(*line_, [&] {
    return test_support::stty_settings(pair_->device()).find("speed 9600 baud") !=
           std::string::npos;
  }));

  // A pty keeps no parity bit: Linux clears PARENB (and sets CS8) on every
  // change of its termios, so mark parity shows as CMSPAR and PARODD alone.
  line_->set_frame({12, 8, pc::stop_bits::one, pc::parity::mark});
  std::string seen;
  EXPECT_TRUE(drive(*line_, [&] {
    seen = test_support::stty_settings(pair_->device());
    return has_word(seen, "cmspar") && has_word(seen, "parodd");
  })) << seen;

  // ser2net answers no DTR or RTS request here; bytes go on regardless.
  line_->set_modem_control(true, true);
  line_->transmit('x');
  EXPECT_TRUE(drive(*line_, [&] { return read_far() == "x"; }));
  test_support::write_all(far_, "y");
  std::string got;
  EXPECT_TRUE(drive(*line_, [&] { return (got += take_all(*line_)) == "y"; }));
  // ser2net answered each frame setting as asked.
  EXPECT_EQ(notices.text(), "");
}

}  // namespace
