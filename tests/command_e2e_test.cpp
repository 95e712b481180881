// A command on the line, both ways: --exec for the whole session (serterm
// ends with its status) and Ctrl+T ! for a while (the line given back);
// its end told as it was, and what may not be run refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/deadline.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using test_support::read_for;
using test_support::terminal_session;
using test_support::write_all;

// Not quiet, at 115200, and nothing waits for the line: the command may
// have it first.
class command_on_the_line : public test_support::device_fixture {
 protected:
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"-b", "115200"});
    ASSERT_TRUE(far_end.start(args));
  }
};

TEST_F(command_on_the_line, exec_sends_its_output_and_serterm_ends_with_its_status) {
  ASSERT_NO_FATAL_FAILURE(start({"--exec", "sh -c 'echo \"from  sh\"; exit 3'"}));
  EXPECT_EQ(read_for(far, 9, 10000), "from  sh\n");
  EXPECT_EQ(s->wait_exit(), 3);
  EXPECT_NE(s->screen().find("serterm: command: sh exited with status 3\n"), std::string::npos)
      << s->screen();
}

// Binary bytes, 0xFF and NUL among them, through `cat` and back: what the
// line brings is its input, its output goes on the line, byte for byte.
TEST_F(command_on_the_line, exec_cat_echoes_every_byte_and_ctrl_c_ends_it_by_its_signal) {
  ASSERT_NO_FATAL_FAILURE(start({"--exec", "cat"}));
  ASSERT_TRUE(s->wait_for("command: cat runs; Ctrl+C cancels"));
  const std::string bytes = test_support::random_bytes(20000);
  std::string back;
  for (size_t at = 0; at < bytes.size(); at += 1000) {
    write_all(far, bytes.substr(at, 1000));
    back += read_for(far, 1000, 10000);
  }
  EXPECT_TRUE(back == bytes) << back.size() << " bytes came back";
  s->type("\x03");
  EXPECT_EQ(s->wait_exit(), 128 + SIGINT);
  EXPECT_NE(s->screen().find("serterm: command: cat was ended by signal 2\n"), std::string::npos)
      << s->screen();
}

// A program that catches the signal and exits 130, as shells do, is told
// apart from one the signal ended.
TEST_F(command_on_the_line, a_command_that_exits_130_on_ctrl_c_is_told_so) {
  ASSERT_NO_FATAL_FAILURE(
      start({"--exec", "sh -c 'trap \"exit 130\" INT; echo ready; while :; do sleep 0.05; done'"}));
  EXPECT_EQ(read_for(far, 6, 10000), "ready\n");
  s->type("\x03");
  EXPECT_EQ(s->wait_exit(), 130);
  EXPECT_NE(s->screen().find("serterm: command: sh exited with status 130\n"), std::string::npos)
      << s->screen();
}

// Ctrl+] ends serterm at once, and the command with it: none is left
// running without its line.
TEST_F(command_on_the_line, a_command_still_running_ends_with_serterm) {
  ASSERT_NO_FATAL_FAILURE(
      start({"--exec", "sh -c 'echo $$; trap \"\" INT; while :; do sleep 0.05; done'"}));
  std::string pid;
  ASSERT_TRUE(test_support::eventually([&] {
    pid += read_for(far, 16, 10);
    return pid.find('\n') != std::string::npos;
  }));
  s->type("\x03");  // it takes no notice
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_TRUE(test_support::eventually([&] { return kill(std::stoi(pid), 0) != 0; }))
      << "the command runs on";
}

TEST_F(command_on_the_line, ctrl_t_bang_runs_one_and_gives_the_line_back) {
  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  s->type(keys::ctrl_t + "!");
  ASSERT_TRUE(s->wait_for("command on the line: "));
  s->type("cat\r");
  ASSERT_TRUE(s->wait_for("command: cat runs; Ctrl+C cancels"));
  const std::string bytes = test_support::random_bytes(4000);
  write_all(far, bytes);
  EXPECT_TRUE(read_for(far, bytes.size(), 10000) == bytes);
  s->type("k\x03");  // the command's keys: only Ctrl+C does anything
  ASSERT_TRUE(s->wait_for("command: cat was ended by signal 2; the line is the program's again\n"))
      << s->screen();
  EXPECT_EQ(s->screen().find(bytes.substr(0, 16)), std::string::npos) << "the UART saw its input";
  write_all(far, "after");
  EXPECT_TRUE(s->wait_for("after"));
  s->type("k");
  EXPECT_EQ(read_for(far, 1, 3000), "k");

  // Split as a shell would, never run by one: `sh -c` is for that.
  s->type(keys::ctrl_t + "!");
  ASSERT_TRUE(s->wait_for("command on the line: ", 10000));
  s->type("sh -c 'printf \"%s|\" \"$0\" one' 'two words'\r");
  EXPECT_EQ(read_for(far, 14, 10000), "two words|one|");
  ASSERT_TRUE(s->wait_for("command: sh exited with status 0; the line is the program's again\n"));
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(command_on_the_line, refuses_what_a_shell_would_be_needed_for_and_runs_nothing) {
  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  const struct {
    const char* typed;
    const char* said;
  } cases[] = {
      {"echo $(id)\r", "command: no $(...) or `...` here (sh -c '...' runs a shell); nothing run"},
      {"echo `id`\r", "command: no $(...) or `...` here (sh -c '...' runs a shell); nothing run"},
      {"cat > /tmp/x\r",
       "command: no | & ; < > ( ) { } or line end here (sh -c '...' runs a shell); nothing run"},
      {"'open\r", "command: a quote is not closed; nothing run"},
      {"\r", "command: none given; nothing run"},
      {"no-such-program-here\r",
       "command: no-such-program-here cannot be started: No such file or directory"},
  };
  for (const auto& c : cases) {
    s->type(keys::ctrl_t + "!");
    s->type(c.typed);
    EXPECT_TRUE(s->wait_for(c.said)) << c.typed << s->screen();
  }
  s->type("k");
  EXPECT_EQ(read_for(far, 1, 3000), "k");  // the line is still the program's
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST(exec_option, a_command_that_cannot_run_is_an_error_before_the_console_is_touched) {
  test_support::socat_pair pair;
  const struct {
    const char* command;
    const char* said;
  } cases[] = {
      {"no-such-program-here",
       "serterm: --exec: no-such-program-here: no such program, or not one that may be run\n"},
      {"/etc/passwd",
       "serterm: --exec: /etc/passwd: no such program, or not one that may be run\n"},
      {"  ", "serterm: --exec '  ': no command given\n"},
  };
  for (const auto& c : cases) {
    terminal_session s({"--exec", c.command, pair.device()});
    EXPECT_EQ(s.wait_exit(), 2) << c.command;
    EXPECT_EQ(s.screen().rfind(c.said, 0), 0u) << s.screen();
  }
}

}  // namespace
