// The frame and flow on the wire, end to end: named in the first line, soft
// flow done by the breakout box on socket://, and the menu's rate, frame and
// flow changes read back from the device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/device_fixture.h"
#include "tests/support/device_speed.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using test_support::read_for;
using test_support::terminal_session;
using test_support::write_all;

const std::string xon = "\x11", xoff = "\x13";

TEST(wire, the_first_line_names_the_frame_and_flow_the_wire_has) {
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"loop://"}, "serterm: loop:// at 9600 baud, 8N1; Left arrow quits"},
      {{"-b", "115200", "-d", "7", "-p", "even", "-f", "soft", "loop://"},
       "serterm: loop:// at 115200 baud, 7E1, XON/XOFF; Left arrow quits"},
      {{"--stopbits=2", "--parity", "mark", "loop://"},
       "serterm: loop:// at 9600 baud, 8M2; Left arrow quits"},
      // No modem lines to do it with: said, and the wire has none.
      {{"-f", "hard", "loop://"},
       "serterm: RTS/CTS flow: not on this line (loop://), which has no modem lines\n"
       "serterm: loop:// at 9600 baud, 8N1; Left arrow quits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    terminal_session s(c.args);
    EXPECT_TRUE(s.wait_for(c.said)) << s.screen();
    s.type(keys::left);
    EXPECT_EQ(s.wait_exit(), 0);
  }
  // What the box holds from the start is a setting of the trace.
  test_support::scratch_dir dir("serterm-wire");
  const std::string trace = (dir / "trace.txt").string();
  terminal_session s({"-q", "-d", "7", "-f", "soft", "--trace", trace, "loop://"});
  ASSERT_TRUE(s.wait_ready());
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(test_support::slurp(trace).find("= box: 7 data bits, XON/XOFF flow (the box's)\n"),
            std::string::npos)
      << test_support::slurp(trace);
}

// --auto-connect chooses the line: with one given as well, a usage error.
TEST(wire, auto_connect_and_a_line_is_a_usage_error) {
  terminal_session s({"--auto-connect", "latest", "loop://"});
  EXPECT_EQ(s.wait_exit(), 2);
  EXPECT_NE(s.screen().find("serterm: --auto-connect takes the place of a LINE, and there is one: "
                            "loop://\nusage: serterm"),
            std::string::npos)
      << s.screen();
}

// Soft flow turned on from the menu: an XOFF from the far end holds a paced send and the keys typed
// after it, XON lets them go, in order and nothing lost; neither reaches the screen.
TEST(wire, soft_flow_on_a_socket_is_the_box_and_holds_what_goes_out) {
  test_support::scratch_dir dir("serterm-wire");
  const std::string file = "0123456789abcdefghijklmnopqrstuvwxyz";
  test_support::spit(dir / "send.txt", file);
  test_support::listener listener;
  terminal_session s({"socket://127.0.0.1:" + listener.port()}, true, dir.path().string());
  int far = listener.accept_one();
  ASSERT_GE(far, 0);
  ASSERT_TRUE(s.wait_ready());
  // The menu's flow in turn: no RTS/CTS on a socket, so on to XON/XOFF.
  s.type(keys::ctrl_t + "f");
  ASSERT_TRUE(
      s.wait_for("serterm: RTS/CTS flow: not on this line (socket://), which has no "
                 "modem lines\nserterm: XON/XOFF flow (the box's)\n"))
      << s.screen();

  s.type(keys::down + "send.txt\r");
  std::string got = read_for(far, 1, 10000);
  ASSERT_EQ(got, "0");
  write_all(far, xoff);
  // What was on its way when the XOFF came may still arrive; then nothing.
  got += read_for(far, file.size(), 300);
  ASSERT_LT(got.size(), file.size());
  EXPECT_EQ(read_for(far, 1, 500), "") << "sent after the XOFF";
  s.type("KEYS");
  s.type(keys::ctrl_t + "c");
  EXPECT_TRUE(s.wait_for("XON/XOFF (the box's, held by the far end's XOFF)")) << s.screen();
  EXPECT_EQ(read_for(far, 1, 300), "") << "sent after the XOFF";

  write_all(far, xon + "after");
  ASSERT_TRUE(s.wait_for("after"));
  got += read_for(far, file.size() + 4 - got.size(), 10000);
  EXPECT_EQ(got, file + "KEYS");
  EXPECT_EQ(s.screen().find_first_of(xon + xoff), std::string::npos);
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  close(far);
}

// Whether the device's settings, as stty shows them, have each of `flags`
// ("cs8", "-parenb", "crtscts"): read back from the kernel.
bool device_has(const std::string& dev, const std::vector<std::string>& flags) {
  std::string settings = test_support::stty_settings(dev);
  for (const std::string& flag : flags) {
    if (!std::regex_search(settings, std::regex("(^|\\s)" + flag + "(\\s|$)"))) {
      ADD_FAILURE() << flag << " not in: " << settings;
      return false;
    }
  }
  return true;
}

class wire_menu : public test_support::device_fixture {
 protected:
  // Types `keys` and waits for the notice `said`.
  void expect(const std::string& typed, const std::string& said) {
    size_t before = s->screen().size();
    s->type(typed);
    EXPECT_TRUE(s->wait_until([&] { return s->screen().find(said, before) != std::string::npos; }))
        << typed << " gave: " << s->screen().substr(before);
  }
};

// Ctrl+T B, F and f while it runs, each read back from the device with
// TCGETS2, and bad input at their prompts changes nothing.
TEST_F(wire_menu, rate_frame_and_flow_change_while_it_runs) {
  ASSERT_NO_FATAL_FAILURE(start({"--trace", "trace.txt"}));
  const std::string dev = pair.device();
  expect(keys::ctrl_t + "B115200\r", "serterm: 115200 baud\n");
  EXPECT_EQ(test_support::device_speed(dev), 115200u);
  expect(keys::ctrl_t + "B110000000\r",
         "serterm: rate '110000000': not a rate from 50 to 4000000 baud; nothing changed");
  expect(keys::ctrl_t + "Bfast\r",
         "serterm: rate 'fast': not a rate from 50 to 4000000 baud; nothing changed");
  EXPECT_EQ(test_support::device_speed(dev), 115200u);
  expect(keys::ctrl_t + "B74880\r", "serterm: 74880 baud\n");
  EXPECT_EQ(test_support::device_speed(dev), 74880u);

  // A pty keeps CS8 and no parity: one notice, and the settings name it.
  // (The line's notice comes before the box's.)
  expect(keys::ctrl_t + "F7e2\r", "serterm: frame 7E2");
  EXPECT_NE(s->screen().find(
                "7 data bits, even parity: not taken by this line (a pseudo-terminal)\nserterm: "
                "frame 7E2"),
            std::string::npos);
  EXPECT_TRUE(device_has(dev, {"cs8", "cstopb", "-parodd"}));
  for (const std::string bad : {"9N1", "8X1", "8N3", "8N", "8N1x", ""}) {
    expect(keys::ctrl_t + "F" + bad + "\r",
           "serterm: frame '" + bad +
               "': not data bits 5 to 8, N, O, E, M or S, and 1 or 2 stop "
               "bits; nothing changed");
  }
  EXPECT_TRUE(device_has(dev, {"cs8", "cstopb"}));
  expect(keys::ctrl_t + "f", "serterm: RTS/CTS flow\n");
  EXPECT_TRUE(device_has(dev, {"crtscts", "-ixon", "-ixoff"}));
  expect(keys::ctrl_t + "f", "serterm: XON/XOFF flow\n");
  EXPECT_TRUE(device_has(dev, {"-crtscts", "ixon", "ixoff"}));
  expect(keys::ctrl_t + "c",
         "serterm: 74880 baud, 7E2, XON/XOFF; not taken by the line: 7 data bits, even parity");
  expect(keys::ctrl_t + "f", "serterm: no flow control\n");
  expect(keys::ctrl_t + "F8N1\r", "serterm: frame 8N1");
  EXPECT_TRUE(device_has(dev, {"cs8", "-cstopb", "-parenb", "-crtscts", "-ixon", "-ixoff"}));
  expect(keys::ctrl_t + "c", "serterm: 74880 baud, 8N1\n");
  quit();

  // Each change is a setting of the trace.
  std::string trace = test_support::slurp(dir / "trace.txt");
  for (const char* line : {"= box: 115200 baud", "= box: frame 7E2", "= box: RTS/CTS flow",
                           "= box: no flow control", "= box: frame 8N1"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  }
}

}  // namespace
