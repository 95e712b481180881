// The built program under a pseudo-terminal console, end to end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/keys.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using test_support::read_for;
using test_support::same_settings;
using test_support::socat_pair;
using test_support::terminal_session;

TEST(terminal, loopback_shows_what_is_typed_once_and_quit_restores_the_console) {
  terminal_session s({"loop://"});
  ASSERT_TRUE(s.wait_ready());
  s.type("hello, world\r");
  ASSERT_TRUE(s.wait_for("hello, world\r"));
  s.settle();
  // The first line tells how to get out; then no local echo, nothing twice.
  EXPECT_EQ(s.screen(),
            "serterm: loop:// at 9600 baud, 8N1; Left arrow quits, Ctrl+] ends at once, Ctrl+T ? "
            "for the menu\nhello, world\r");
  EXPECT_FALSE(same_settings(s.console_settings(), s.console_at_start()));  // raw while it runs
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_TRUE(same_settings(s.console_settings(), s.console_at_start()));
}

struct key_case {
  const char* name;
  std::string typed;
  std::string on_the_line;
};

class terminal_on_a_device : public test_support::device_fixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
};

TEST_F(terminal_on_a_device, keys_reach_the_line_as_the_pc_keyboard_would_send_them) {
  const key_case cases[] = {
      {"letters and Enter", "aZ\r", "aZ\r"},
      {"Backspace is the PC's", "\x7f", "\x08"},
      {"Tab and Ctrl+A", "\t\x01", "\t\x01"},
      {"Ctrl+@ sends its scan code", std::string(1, '\0'), "\x03"},
      {"Right arrow sends its scan code", "\x1b[C", "\x4d"},
      {"Home, PgDn, Del", "\x1b[H\x1b[6~\x1b[3~", "\x47\x51\x53"},
      {"F1 and F10", "\x1bOP\x1b[21~", "\x3b\x44"},
      {"Alt+A and Ctrl+Left",
       "\x1b"
       "a\x1b[1;5D",
       "\x1e\x73"},
      {"high bytes as they are", "\xc3\xa9", "\xc3\xa9"},
      {"Esc alone and reports send nothing", "\x1b", ""},
      {"mouse, focus and position reports send nothing", "\x1b[<0;10;5M\x1b[I\x1b[12;40R", ""},
  };
  for (const key_case& c : cases) {
    s->type(c.typed);
    // A marker after each case proves the case sent no more than it should.
    s->type("#");
    EXPECT_EQ(read_for(far, c.on_the_line.size() + 1, 5000), c.on_the_line + "#") << c.name;
  }
  quit();
}

TEST_F(terminal_on_a_device, every_byte_from_the_far_end_reaches_the_screen_unchanged) {
  const std::string all = test_support::all_byte_values();
  test_support::write_all(far, all);
  ASSERT_TRUE(s->wait_for(std::string(1, '\xff')));
  s->settle();
  EXPECT_EQ(s->screen(), all);
  quit();
}

// A shell's line editor asks the terminal where the cursor is after each
// prompt; on the top row the answer reads like a modified F3, and must not
// reach the shell as one.
TEST_F(terminal_on_a_device, the_terminals_answer_to_the_far_ends_question_is_not_sent) {
  for (const std::string column : {"2", "3", "5"}) {
    const std::string prompt = column + "# \x1b[6n";
    test_support::write_all(far, prompt);
    ASSERT_TRUE(s->wait_for(prompt)) << column;
    s->type("\x1b[1;" + column + "R" + "e");
    EXPECT_EQ(read_for(far, 2, 1000), "e") << column;
  }
  s->type("\x1b[1;2R\x1b[1;3R\x1b[1;5R");  // asked nothing: Shift, Alt and Ctrl+F3
  EXPECT_EQ(read_for(far, 3, 2000), "\x56\x6a\x60");
  quit();
}

// The loop looks at the keyboard only once the line has been quiet for a
// poll limit: keys typed into an unbroken stream wait, and then go one per
// pause, in the order typed.
TEST_F(terminal_on_a_device, keys_typed_during_a_stream_wait_for_the_pause) {
  using std::chrono::steady_clock;
  // 600 ms at the wire's speed, written as a 9600-baud line delivers it.
  auto start = steady_clock::now();
  size_t sent = 0;
  bool typed = false;
  std::string early;
  while (sent < 576) {
    auto elapsed = steady_clock::now() - start;
    size_t due = static_cast<size_t>(std::chrono::duration<double>(elapsed).count() * 960);
    if (due > sent) {
      test_support::write_all(far, std::string(due - sent, '.'));
      sent = due;
    }
    if (!typed && elapsed > std::chrono::milliseconds(100)) {
      s->type("abc");
      typed = true;
    }
    early += read_for(far, 1, 2);
  }
  EXPECT_EQ(early, "") << "keys went out in the middle of the stream";
  EXPECT_EQ(read_for(far, 3, 5000), "abc");
  quit();
}

TEST(terminal, a_signal_from_outside_ends_it_in_order) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    terminal_session s({"loop://"});
    ASSERT_TRUE(s.wait_ready());
    s.type("x");
    ASSERT_TRUE(s.wait_for("x"));
    s.signal(sig);
    EXPECT_EQ(s.wait_exit(), 128 + sig) << strsignal(sig);
    EXPECT_TRUE(same_settings(s.console_settings(), s.console_at_start())) << strsignal(sig);
  }
}

TEST(terminal, a_fatal_signal_still_gives_the_console_back) {
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer takes signals itself and hands them on when it sees fit;
  // a deadly one sent from outside may end the program before the handler.
  GTEST_SKIP() << "signals are ThreadSanitizer's under this build";
#endif
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    terminal_session s({"loop://"});
    ASSERT_TRUE(s.wait_ready());
    s.signal(sig);
    EXPECT_EQ(s.wait_exit(), 128 + sig) << strsignal(sig);
    EXPECT_TRUE(same_settings(s.console_settings(), s.console_at_start())) << strsignal(sig);
  }
}

// The session here has no shell to stop it for: the stop is discarded, and
// the program must go on working rather than spin on the signal.
TEST(terminal, a_stop_from_outside_that_cannot_stop_it_leaves_it_working) {
  terminal_session s({"loop://"});
  ASSERT_TRUE(s.wait_ready());
  s.signal(SIGTSTP);
  ASSERT_TRUE(s.wait_until([&] { return !s.signal_pending(SIGTSTP); }));  // taken
  ASSERT_TRUE(s.wait_ready());
  s.type("still here");
  EXPECT_TRUE(s.wait_for("still here"));
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(terminal, ctrl_c_is_a_key_not_a_signal) {
  terminal_session s({"loop://"});
  ASSERT_TRUE(s.wait_ready());
  s.type("\x03z");
  ASSERT_TRUE(s.wait_for("\x03z"));
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
}

struct start_case {
  std::vector<std::string> args;
  int status;
  std::string shown;
};

TEST(terminal, start_up_errors_are_one_clear_line_and_leave_the_console_alone) {
  const start_case cases[] = {
      {{"/dev/nonexistent"}, 1, "serterm: /dev/nonexistent: No such file or directory\r\n"},
      {{"--bogus"}, 2, "serterm: unknown option '--bogus'\r\nusage: serterm ["},
      {{"loop://", "loop://"}, 2, "serterm: only one LINE, please\r\nusage: serterm ["},
      {{"-b", "0", "loop://"}, 2, "serterm: -b '0': not a rate from 50 to 4000000 baud\r\n"},
      {{"-b", "96OO", "loop://"}, 2, "serterm: -b '96OO': not a rate"},
      {{"--baud=99999999999", "loop://"}, 2, "serterm: --baud '99999999999': not a rate"},
      {{"--baud", "fast", "loop://"}, 2, "serterm: --baud 'fast': not a rate"},
      {{"-b49", "loop://"}, 2, "serterm: -b '49': not a rate"},
      {{"-b"}, 2, "serterm: -b needs a RATE in baud\r\n"},
      {{"--quiet-time", "0", "loop://"}, 2, "serterm: --quiet-time '0': not a time from 1"},
      {{"--quiet-time=1e9", "loop://"}, 2, "serterm: --quiet-time '1e9': not a time"},
      {{"--quiet-time=nan", "loop://"}, 2, "serterm: --quiet-time 'nan': not a time"},
      {{"loop://", "--quiet-time"}, 2, "serterm: --quiet-time needs a time"},
      {{"nope://x"}, 2, "serterm: nope://x: unknown kind of line"},
      {{"socket://127.0.0.1:99999"},
       2,
       "serterm: socket://127.0.0.1:99999: the port must be a number from 1 to 65535\r\nusage: "},
      {{"--version"}, 0, "serterm 0."},
      {{"--help"}, 0, "Left arrow"},
      {{"/dev/tty"}, 1, "serterm: /dev/tty: that is the terminal serterm runs in, not a line\r\n"},
      {{"/dev/stdout"}, 1, "serterm: /dev/stdout: that is the terminal serterm runs in"},
      // The taps' files, opened before the line.
      {{"--log", "/nonexistent/line.log", "loop://"},
       1,
       "serterm: /nonexistent/line.log: No such file or directory (the log file)\r\n"},
      {{"--trace", "/nonexistent/line.trace", "loop://"},
       1,
       "serterm: /nonexistent/line.trace: No such file or directory (the trace file)\r\n"},
  };
  for (const start_case& c : cases) {
    terminal_session s(c.args, false);
    EXPECT_EQ(s.wait_exit(), c.status) << c.args[0];
    EXPECT_NE(s.screen().find(c.shown), std::string::npos) << c.args[0] << ": " << s.screen();
    EXPECT_TRUE(same_settings(s.console_settings(), s.console_at_start())) << c.args[0];
  }
}

TEST(terminal, the_default_line_missing_is_named_with_where_to_look) {
  if (access("/dev/ttyS1", F_OK) == 0) GTEST_SKIP() << "this machine has a /dev/ttyS1";
  terminal_session s({}, false);
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_EQ(s.screen(),
            "serterm: /dev/ttyS1: No such file or directory; that is the default LINE: `serterm "
            "--list` shows this machine's serial ports\r\n");
  EXPECT_TRUE(same_settings(s.console_settings(), s.console_at_start()));
}

TEST(terminal, a_device_in_use_is_refused) {
  socat_pair pair;
  terminal_session first({pair.device()});
  ASSERT_TRUE(first.wait_ready());
  first.type("!");
  int far = pair.open_far();
  ASSERT_EQ(read_for(far, 1, 10000), "!");
  terminal_session second({pair.device()}, false);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.screen().find("Device or resource busy"), std::string::npos) << second.screen();
  first.type(keys::left);
  EXPECT_EQ(first.wait_exit(), 0);
  close(far);
}

}  // namespace
