// Started with standard input, output or error closed: the first descriptor
// the program opens would take that number, and the line must never be it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tests/support/fd_io.h"
#include "tests/support/keys.h"
#include "tests/support/socat_pair.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using test_support::read_for;
using test_support::same_settings;
using test_support::terminal_session;
using test_support::write_all;

// The far end's view of a program started with `closed` shut. The probes use
// whatever of the console is left: keys to type where there is standard
// input, a screen to read where there is standard output.
struct far_end {
  terminal_session& s;
  int fd;
  int closed;
  std::string heard;  // everything the far end was sent

  // The line works: a key typed reaches the far end, or without a keyboard,
  // the far end's bytes show. Tried again while the line is being taken up.
  bool line_works() {
    for (int tries = 0; tries < 100; ++tries) {
      if (closed != 0) {
        s.type("k");
        std::string got = read_for(fd, 1, 100);
        heard += got;
        if (got.find('k') != std::string::npos) return true;
      } else {
        size_t seen = s.screen().size();
        write_all(fd, "ping!");
        if (s.wait_for("ping!", 100) && s.screen().find("ping!", seen) != std::string::npos) {
          return true;
        }
      }
    }
    return false;
  }
  // Bytes from the far end: on the screen where there is one.
  void say_and_see(const std::string& text) {
    write_all(fd, text);
    if (closed != 1) {
      EXPECT_TRUE(s.wait_for(text)) << s.screen();
    }
  }
  void listen(int ms) { heard += read_for(fd, 1 << 16, ms); }

  // What the program writes of its own: a prompt, an echo, a notice on
  // stderr (the capture cannot be written), and the screen.
  void make_it_speak() {
    const std::string notice = "capture: No space left on device";
    if (closed == 2) {
      s.type(keys::up + "/dev/full\r");
      ASSERT_TRUE(s.wait_for("Filename: /dev/full\n")) << s.screen();
      say_and_see("shown, not sent back");
    } else if (closed == 1) {  // no prompt to see: what comes while none is open goes uncaptured
      s.type(keys::up + "/dev/full\r");
      for (int tries = 0; tries < 50 && !s.wait_for(notice, 0); ++tries) {
        write_all(fd, "shown, not sent back");
        s.wait_for(notice, 200);
      }
      EXPECT_TRUE(s.wait_for(notice, 0)) << s.screen();
    } else {
      say_and_see("shown, not sent back");
    }
    ASSERT_TRUE(line_works());
    listen(300);
  }
  // With standard input closed, the console is an empty one: it has no keys
  // to send, so the program ends by itself once the line is quiet, with 0.
  void ends_by_itself() {
    listen(300);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_TRUE(same_settings(s.console_settings(), s.console_at_start()));
    close(fd);
  }
  void end_it() {
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 128 + SIGTERM);
    EXPECT_TRUE(same_settings(s.console_settings(), s.console_at_start()));
    close(fd);
  }
};

TEST(standard_descriptors, closed_at_start_none_of_the_console_reaches_a_device) {
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("started with fd " + std::to_string(closed) + " closed");
    test_support::socat_pair pair;
    terminal_session s({pair.device()}, true, "", closed);
    far_end far{s, pair.open_far(), closed, ""};
    if (closed == 0) {
      far.ends_by_itself();
      EXPECT_EQ(far.heard, "");
      continue;
    }
    ASSERT_TRUE(far.line_works());
    far.make_it_speak();
    EXPECT_EQ(far.heard.find_first_not_of('k'), std::string::npos) << far.heard;
    // The device goes and comes back: only the line is lost meanwhile.
    close(far.fd);
    pair.restart();
    far.fd = pair.open_far();
    ASSERT_TRUE(far.line_works());
    far.end_it();
  }
}

TEST(standard_descriptors, closed_at_start_none_of_the_console_reaches_a_port_server) {
  // What the program asks of the port server when it opens COM2, and an
  // answer that it has to tell of: IAC SB COM-PORT-OPTION SET-BAUDRATE.
  const std::string asks_9600("\xff\xfa\x2c\x01\x00\x00\x25\x80", 8);
  const std::string set_19200("\xff\xfa\x2c\x65\x00\x00\x4b\x00\xff\xf0", 10);
  const std::string do_comport_binary_sga(
      "\xff\xfd\x2c\xff\xfd\x00\xff\xfb\x00\xff\xfd\x03\xff\xfb\x03", 15);
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("started with fd " + std::to_string(closed) + " closed");
    test_support::listener server;
    terminal_session s({"rfc2217://127.0.0.1:" + server.port()}, true, "", closed);
    far_end far{s, server.accept_one(), closed, ""};
    ASSERT_GE(far.fd, 0);
    if (closed == 0) {  // it may end before the negotiation is through
      far.ends_by_itself();
      for (const char* text : {"serterm", "Filename"}) {
        EXPECT_EQ(far.heard.find(text), std::string::npos) << far.heard;
      }
      continue;
    }
    write_all(far.fd, do_comport_binary_sga);
    for (int i = 0; i < 100 && far.heard.find(asks_9600) == std::string::npos; ++i) {
      far.listen(100);
    }
    ASSERT_NE(far.heard.find(asks_9600), std::string::npos);
    write_all(far.fd, set_19200);
    ASSERT_TRUE(far.line_works());
    if (closed != 2) {
      EXPECT_TRUE(s.wait_for("instead of 9600")) << s.screen();
    }
    far.make_it_speak();
    // Telnet's own bytes go to the server too; none of them spell these.
    for (const char* text : {"serterm", "Filename", "shown", "ping"}) {
      EXPECT_EQ(far.heard.find(text), std::string::npos) << far.heard;
    }
    far.end_it();
  }
}

}  // namespace
