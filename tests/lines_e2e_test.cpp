// The program on lines that are not a plain device, and on lines that vanish.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/pty_reuse.h"
#include "tests/support/ser2net.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_for;
using test_support::slurp;
using test_support::write_all;

const std::string up = "\x1b[A", left = "\x1b[D", esc = "\x1b";

TEST(lines, a_device_that_vanishes_and_comes_back_keeps_the_capture_whole) {
  test_support::socat_pair pair;
  char tmpl[] = "/tmp/serterm-unplug-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  test_support::terminal_session s({pair.device()}, true, dir.string());
  ASSERT_TRUE(s.wait_ready());
  int far = pair.open_far();
  s.type(up + "cap.txt\r");
  ASSERT_TRUE(s.wait_for("Filename: cap.txt\n"));
  write_all(far, "before;");
  ASSERT_TRUE(s.wait_for("before;"));
  close(far);

  pair.stop();  // the adapter is pulled out
  ASSERT_TRUE(s.wait_for("line lost"));
  s.type("zz");    // keys still work; they go nowhere
  usleep(200000);  // each key is taken after a quiet poll limit: both are gone by now
  pair.restart();
  ASSERT_TRUE(s.wait_for("line is back", 15000));

  far = pair.open_far();
  s.type("!");
  EXPECT_EQ(read_for(far, 1, 5000), "!");
  write_all(far, "after");
  ASSERT_TRUE(s.wait_for("after"));
  s.settle(100);
  s.type(esc + left);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(slurp(dir / "cap.txt"), "before;after");
  close(far);
  fs::remove_all(dir);
}

TEST(lines, a_bare_pty_that_vanishes_is_gone_and_its_number_is_never_taken) {
  test_support::socat_pair pair;
  char real[PATH_MAX];
  ASSERT_NE(realpath(pair.device().c_str(), real), nullptr);
  const std::string pts = real;  // the node itself, /dev/pts/N, not socat's link
  test_support::terminal_session s({pts});
  ASSERT_TRUE(s.wait_ready());
  int far = pair.open_far();
  s.type("!");
  ASSERT_EQ(read_for(far, 1, 5000), "!");
  close(far);

  pair.stop();
  std::vector<std::unique_ptr<test_support::other_terminal>> held;
  auto other = test_support::take_pty_number(pts, held, 10s);
  ASSERT_TRUE(s.wait_for("serterm: " + pts + ": line gone")) << s.screen();
  if (!other) GTEST_SKIP() << pts << " went to another program before this test could take it";
  termios before{};
  ASSERT_EQ(tcgetattr(other->slave, &before), 0);

  // The line's slow retry would have come round by now (every 2 s), and
  // what is typed then must not reach the other terminal.
  EXPECT_EQ(read_for(other->master, 1, 2500), "");
  s.type("typed\r");
  EXPECT_EQ(read_for(other->master, 1, 1000), "");
  termios now{};
  ASSERT_EQ(tcgetattr(other->slave, &now), 0);
  EXPECT_TRUE(test_support::same_settings(now, before));

  s.type(left);
  EXPECT_EQ(s.wait_exit(), 0);
  ASSERT_EQ(tcgetattr(other->slave, &now), 0);
  EXPECT_TRUE(test_support::same_settings(now, before));
  EXPECT_EQ(s.screen().find("line is back"), std::string::npos) << s.screen();
}

TEST(lines, socket_line_carries_keys_out_and_bytes_in) {
  test_support::listener far;
  test_support::terminal_session s({"socket://127.0.0.1:" + far.port()});
  int peer = far.accept_one();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(s.wait_ready());
  s.type("hi\r\x1b[C");
  EXPECT_EQ(read_for(peer, 4, 5000), "hi\r\x4d");
  const std::string all = test_support::all_byte_values();
  write_all(peer, all);
  ASSERT_TRUE(s.wait_for(std::string(1, '\xff')));
  s.settle(100);
  EXPECT_EQ(s.screen(), all);
  s.type(left);
  EXPECT_EQ(s.wait_exit(), 0);
  close(peer);
}

TEST(lines, a_socket_that_cannot_be_reached_is_a_start_up_error) {
  const std::string port = test_support::free_port();
  test_support::terminal_session s({"socket://127.0.0.1:" + port}, false);
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_NE(s.screen().find("serterm: 127.0.0.1:" + port + ": Connection refused"),
            std::string::npos)
      << s.screen();
  EXPECT_TRUE(test_support::same_settings(s.console_settings(), s.console_at_start()));
}

TEST(lines, a_port_server_gets_the_programs_settings_and_carries_every_byte) {
  if (!test_support::ser2net_server::installed()) GTEST_SKIP() << "ser2net is not installed";
  test_support::socat_pair pair;
  test_support::ser2net_server server(pair.device(), "115200n81");
  int far = pair.open_far();
  std::unique_ptr<test_support::terminal_session> s;
  // ser2net takes a moment to listen: until then the program cannot start.
  for (int tries = 0; tries < 100; ++tries) {
    s = std::make_unique<test_support::terminal_session>(
        std::vector<std::string>{"rfc2217://127.0.0.1:" + server.port()});
    if (s->wait_ready(2000)) break;
    s.reset();
    usleep(50000);
  }
  ASSERT_TRUE(s);
  // The program's 9600 8N1 reached the device behind the server.
  bool at_9600 = false;
  for (int i = 0; i < 200 && !at_9600; ++i, usleep(20000)) {
    at_9600 =
        test_support::stty_settings(pair.device()).find("speed 9600 baud") != std::string::npos;
  }
  EXPECT_TRUE(at_9600) << test_support::stty_settings(pair.device());

  s->type("ab\xff");
  EXPECT_EQ(read_for(far, 3, 5000), "ab\xff");
  const std::string all = test_support::all_byte_values();
  write_all(far, all);
  ASSERT_TRUE(s->wait_for(std::string(1, '\xff')));
  s->settle(200);
  EXPECT_EQ(s->screen(), all);
  s->type(left);
  EXPECT_EQ(s->wait_exit(), 0);
  close(far);
}

}  // namespace
