// The program on lines that are not a plain device, and on lines that vanish.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/deadline.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/pty_reuse.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/ser2net.h"
#include "tests/support/socat_pair.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/telnet_reader.h"
#include "tests/support/terminal_session.h"
#include "tests/support/trace_bytes.h"

namespace {

namespace keys = test_support::keys;
using namespace std::chrono_literals;
using test_support::read_for;
using test_support::slurp;
using test_support::write_all;

TEST(lines, a_device_that_vanishes_and_comes_back_keeps_the_capture_whole) {
  test_support::socat_pair pair;
  test_support::scratch_dir dir("serterm-unplug");
  test_support::terminal_session s({pair.device()}, true, dir.path().string());
  ASSERT_TRUE(s.wait_ready());
  int far = pair.open_far();
  s.type(keys::up + "cap.txt\r");
  ASSERT_TRUE(s.wait_for("Filename: cap.txt\n"));
  write_all(far, "before;");
  ASSERT_TRUE(s.wait_for("before;"));
  close(far);

  pair.stop();  // the adapter is pulled out
  ASSERT_TRUE(s.wait_for("line lost"));
  s.type("zz");  // keys still work; they go nowhere, and are counted
  // Taking a key for a line that is gone shows nowhere outside the program
  // until the line is back, so this waits for time: each key is taken after
  // a quiet poll limit (20.48 ms), and both are gone well within this.
  usleep(200000);
  pair.restart();
  ASSERT_TRUE(s.wait_for("line is back; 2 bytes sent while it was gone were lost\n", 15000))
      << s.screen();

  far = pair.open_far();
  s.type("!");
  EXPECT_EQ(read_for(far, 1, 5000), "!");
  write_all(far, "after");
  ASSERT_TRUE(s.wait_for("after"));
  s.settle(100);
  s.type(keys::esc + keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(slurp(dir / "cap.txt"), "before;after");
  close(far);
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

  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  ASSERT_EQ(tcgetattr(other->slave, &now), 0);
  EXPECT_TRUE(test_support::same_settings(now, before));
  EXPECT_EQ(s.screen().find("line is back"), std::string::npos) << s.screen();
}

TEST(lines, socket_line_carries_keys_out_and_bytes_in) {
  test_support::listener far;
  test_support::terminal_session s({"-q", "socket://127.0.0.1:" + far.port()});
  int peer = far.accept_one();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(s.wait_ready());
  s.type("hi\r" + keys::right);
  EXPECT_EQ(read_for(peer, 4, 5000), "hi\r\x4d");
  const std::string all = test_support::all_byte_values();
  write_all(peer, all);
  ASSERT_TRUE(s.wait_for(std::string(1, '\xff')));
  s.settle(100);
  EXPECT_EQ(s.screen(), all);
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  close(peer);
}

// A far end with Nagle on answers a CR with CR and LF, written apart: the
// LF waits in its socket until the CR is acknowledged. The program's side
// acknowledges at once, so the LF comes in before the program's next byte
// goes, in the program's own order of things (its trace), however late
// either side runs.
TEST(lines, a_far_end_with_nagle_on_has_its_echo_out_before_the_next_byte_comes) {
  test_support::scratch_dir dir("serterm-nagle");
  std::string text;
  for (int i = 0; i < 12; ++i) text += "ab\r";
  test_support::spit(dir / "lines.txt", text);
  const std::string trace = (dir / "line.trace").string();
  test_support::listener far;
  test_support::terminal_session s({"--trace", trace, "socket://127.0.0.1:" + far.port()}, true,
                                   dir.path().string());
  int peer = far.accept_one();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(s.wait_ready());
  s.type(keys::down + "lines.txt\r");
  std::string got;
  while (got.size() < text.size()) {
    std::string byte = read_for(peer, 1, 5000);
    if (byte.empty()) break;
    got += byte;
    write_all(peer, byte);
    if (byte == "\r") write_all(peer, "\n");
  }
  EXPECT_EQ(got, text);
  s.settle(300);  // the last echo is in
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  close(peer);

  int lfs = 0, held_back = 0;
  bool lf_owed = false;
  for (const auto& [mark, byte] : test_support::traced_bytes(trace)) {
    if (mark == '<' && byte == '\r') lf_owed = true;
    if (mark == '<' && byte == '\n') lf_owed = false, ++lfs;
    if (mark == '>' && lf_owed) ++held_back, lf_owed = false;
  }
  EXPECT_EQ(lfs, 12);
  EXPECT_EQ(held_back, 0) << "LFs that came in only after the next byte went";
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

// A connect that hangs (the server's backlog is full, so its SYNs go
// unanswered): Ctrl+C, a signal while the console is not raw yet, ends the
// start at once instead of being held until the attempt gives up.
TEST(lines, ctrl_c_during_a_connect_that_hangs_ends_the_start_at_once) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(server, 0), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&at), &length), 0);
  std::vector<int> waiting;  // never accepted: they fill the backlog
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at);
    waiting.push_back(c);
  }
  poll(nullptr, 0, 100);
  const std::string port = std::to_string(ntohs(at.sin_port));
  test_support::terminal_session s({"socket://127.0.0.1:" + port}, false);
  poll(nullptr, 0, 300);  // well into the connect
  ASSERT_EQ(s.wait_exit(0), -1) << s.screen();
  auto start = std::chrono::steady_clock::now();
  s.type("\x03");
  EXPECT_EQ(s.wait_exit(2000), 128 + SIGINT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(test_support::same_settings(s.console_settings(), s.console_at_start()));
  for (int c : waiting) close(c);
  close(server);
}

// A network line that drops is taken up again by the running program, and
// carries both ways once it is back.
class lines_reconnect : public ::testing::TestWithParam<std::string> {};

TEST_P(lines_reconnect, a_dropped_connection_comes_back_by_itself) {
  const bool telnet = GetParam() == "rfc2217";
  auto far = std::make_unique<test_support::listener>();
  const uint16_t port = far->number();
  const std::string name = "127.0.0.1:" + far->port();
  test_support::terminal_session s({GetParam() + "://" + name});
  int peer = far->accept_one();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(s.wait_ready());
  close(peer);
  far.reset();
  ASSERT_TRUE(s.wait_for("serterm: " + name + ": line lost; reconnecting\n")) << s.screen();

  far = std::make_unique<test_support::listener>(port);
  peer = far->accept_one();
  ASSERT_GE(peer, 0) << "never came back";
  ASSERT_TRUE(s.wait_for("serterm: " + name + ": line is back\n")) << s.screen();
  s.type("back");
  test_support::telnet_reader reader;
  std::string got;
  for (auto end = std::chrono::steady_clock::now() + 5s;
       got.find("back") == std::string::npos && std::chrono::steady_clock::now() < end;) {
    std::string part = read_for(peer, 64, 100);
    if (!telnet) got += part;
    reader.feed(part);
    if (telnet) got = reader.data;
  }
  EXPECT_EQ(got, "back");
  write_all(peer, "again");
  EXPECT_TRUE(s.wait_for("again"));
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  close(peer);
}

INSTANTIATE_TEST_SUITE_P(lines, lines_reconnect, ::testing::Values("socket", "rfc2217"),
                         [](const auto& kind) { return kind.param; });

// A far end that sends a burst and resets the connection at once, on each
// kind of network line.
class lines_reset : public ::testing::TestWithParam<std::string> {};

TEST_P(lines_reset, every_byte_sent_before_the_reset_reaches_the_screen_and_the_capture) {
  const bool telnet = GetParam() == "rfc2217";
  test_support::scratch_dir dir("serterm-reset");
  auto far = std::make_unique<test_support::listener>();
  const std::string name = "127.0.0.1:" + far->port();
  test_support::terminal_session s({"-b", "115200", GetParam() + "://" + name}, true,
                                   dir.path().string());
  int peer = far->accept_one();
  ASSERT_GE(peer, 0);
  far.reset();  // one connection only: the screen shows its bytes and nothing after
  ASSERT_TRUE(s.wait_ready());
  s.type(keys::up + "cap.txt\r");
  const std::string prompt = "Filename: cap.txt\n";
  ASSERT_TRUE(s.wait_for(prompt));

  const std::string end = "THE END.";  // found nowhere else in it
  const std::string sent = test_support::all_byte_values(157).substr(0, 40000 - end.size()) + end;
  std::string wire;
  for (char c : sent) wire += telnet && c == '\xff' ? "\xff\xff" : std::string(1, c);
  write_all(peer, wire);
  // Once all of it has reached the program's end of the connection, the reset.
  int unsent = 1;
  for (int tries = 0; unsent != 0 && tries < 1000; ++tries, poll(nullptr, 0, 10)) {
    ioctl(peer, SIOCOUTQ, &unsent);
  }
  ASSERT_EQ(unsent, 0);
  linger reset{1, 0};
  ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  close(peer);

  // At 115200 baud the bytes take about 3.5 s to come in: most of them
  // still wait in the kernel when the reset comes.
  ASSERT_TRUE(s.wait_for(end, 30000));
  s.settle(200);
  s.type(keys::esc + keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  std::string shown = test_support::without_closing_line_end(
      s.screen().substr(s.screen().find(prompt) + prompt.size()));
  // In the middle of what came, on a line of its own: after a line end of
  // its own where what came before it left the cursor mid-line.
  const std::string lost = "serterm: " + name + ": line lost; reconnecting\n";
  size_t at = shown.find(lost);
  ASSERT_NE(at, std::string::npos) << "no notice of the loss";
  bool fresh_line = sent.compare(0, at, shown, 0, at) != 0;
  if (fresh_line) {
    ASSERT_GE(at, 2u);
    EXPECT_EQ(shown.substr(at - 2, 2), "\r\n");
    EXPECT_NE(shown[at - 3], '\n');
  }
  shown.erase(fresh_line ? at - 2 : at, lost.size() + (fresh_line ? 2 : 0));
  EXPECT_EQ(shown.size(), sent.size());
  EXPECT_TRUE(shown == sent);
  std::string captured = slurp(dir / "cap.txt");
  EXPECT_EQ(captured.size(), sent.size());
  EXPECT_TRUE(captured == sent);
}

INSTANTIATE_TEST_SUITE_P(lines, lines_reset, ::testing::Values("socket", "rfc2217"),
                         [](const auto& kind) { return kind.param; });

TEST(lines, a_port_server_gets_the_programs_settings_and_carries_every_byte) {
  if (!test_support::ser2net_server::installed()) GTEST_SKIP() << "ser2net is not installed";
  test_support::socat_pair pair;
  test_support::ser2net_server server(pair.device(), "115200n81");
  ASSERT_TRUE(server.up()) << "ser2net did not listen on " << server.port();
  int far = pair.open_far();
  test_support::terminal_session s({"-q", "rfc2217://127.0.0.1:" + server.port()});
  ASSERT_TRUE(s.wait_ready()) << s.screen();
  // The program's 9600 8N1 reached the device behind the server.
  EXPECT_TRUE(test_support::eventually([&] {
    return test_support::stty_settings(pair.device()).find("speed 9600 baud") != std::string::npos;
  })) << test_support::stty_settings(pair.device());

  s.type("ab\xff");
  EXPECT_EQ(read_for(far, 3, 5000), "ab\xff");
  const std::string all = test_support::all_byte_values();
  write_all(far, all);
  ASSERT_TRUE(s.wait_for(std::string(1, '\xff')));
  s.settle(200);
  EXPECT_EQ(s.screen(), all);
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  close(far);
}

}  // namespace
