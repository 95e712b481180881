// The text send of Ctrl+T a: a line at a time, each once the far end has
// prompted (or gone quiet); a prompt that comes late holds the next line,
// one that does not come stops the send with one notice; keys typed
// meanwhile go after it; the output delays, as multiples of the line's
// character time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using namespace std::chrono_literals;
using test_support::read_for;
using test_support::spit;
using test_support::terminal_session;
using test_support::write_all;
using steady = std::chrono::steady_clock;

class text_send : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), "-q");
    args.push_back(pair.device());
    s = std::make_unique<terminal_session>(args, true, dir.path().string());
    ASSERT_TRUE(s->wait_ready());
  }
  void send(const std::string& name) {
    s->type(keys::ctrl_t + "a");
    ASSERT_TRUE(s->wait_for("text send, file: "));
    s->type(name + "\r");
  }
  void TearDown() override {
    s.reset();
    close(far);
  }
  test_support::scratch_dir dir{"serterm-text"};
  test_support::socat_pair pair;
  int far = pair.open_far();
  std::unique_ptr<terminal_session> s;
};

// The far end prompts late: the next line waits for it, however long it
// takes, and the end is one notice once the last line's prompt has come.
TEST_F(text_send, each_line_waits_for_a_prompt_that_comes_late_and_keys_wait_for_the_end) {
  spit(dir / "lines.txt", "one\ntwo\r\nthree\r");
  ASSERT_NO_FATAL_FAILURE(start({"-b", "115200", "--prompt", "\\n=> "}));
  ASSERT_NO_FATAL_FAILURE(send("lines.txt"));
  EXPECT_EQ(read_for(far, 4, 5000), "one\n");
  s->type("k" + keys::ctrl_t + "v");  // for the program and the menu, after the send
  write_all(far, "one\r\n=");         // the echo, and a prompt begun
  EXPECT_EQ(read_for(far, 1, 400), "") << "a line went before the prompt";
  write_all(far, "> ");
  EXPECT_EQ(read_for(far, 5, 5000), "two\r\n");
  write_all(far, "\n=> ");
  EXPECT_EQ(read_for(far, 6, 5000), "three\r");
  EXPECT_EQ(read_for(far, 1, 300), "");  // the key waits too
  write_all(far, "\n=> ");
  EXPECT_TRUE(s->wait_for("serterm: text send: lines.txt: done; 3 lines, 15 bytes in "));
  EXPECT_EQ(read_for(far, 1, 5000), "k") << s->screen();
  EXPECT_TRUE(s->wait_for("serterm: version "));
  EXPECT_LT(s->screen().find("text send: lines.txt: done"), s->screen().find("serterm: version "));
  EXPECT_NE(s->screen().find("one\r\n=> "), std::string::npos) << "the answers were not shown";
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(text_send, a_prompt_that_does_not_come_stops_it_with_one_notice_naming_the_line) {
  spit(dir / "lines.txt", "one\ntwo\nthree\n");
  ASSERT_NO_FATAL_FAILURE(start({"--prompt", "> ", "--prompt-timeout", "300"}));
  ASSERT_NO_FATAL_FAILURE(send("lines.txt"));
  EXPECT_EQ(read_for(far, 4, 5000), "one\n");
  write_all(far, "> ");
  EXPECT_EQ(read_for(far, 4, 5000), "two\n");
  EXPECT_TRUE(
      s->wait_for("serterm: text send: lines.txt: no prompt within 0.3 s after line 2; "
                  "stopped; 2 lines, 8 bytes in "));
  EXPECT_EQ(read_for(far, 1, 300), "");
  s->settle(200);
  const std::string& screen = s->screen();
  const std::string ended = "text send: lines.txt: ";
  EXPECT_EQ(screen.find(ended), screen.rfind(ended)) << "more than one notice";
  s->type("k");
  EXPECT_EQ(read_for(far, 1, 3000), "k");
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(text_send, ctrl_c_stops_it_and_a_missing_file_sends_nothing) {
  spit(dir / "lines.txt", "one\ntwo\n");
  ASSERT_NO_FATAL_FAILURE(start({"--prompt", "> ", "--omap", "lfcrlf"}));
  ASSERT_NO_FATAL_FAILURE(send("lines.txt"));
  EXPECT_EQ(read_for(far, 5, 5000), "one\r\n");  // mapped as the UART's bytes are
  s->type("\x03");
  EXPECT_TRUE(s->wait_for("text send: lines.txt: stopped by Ctrl+C; 1 line, 5 bytes in "));
  ASSERT_NO_FATAL_FAILURE(send("none.txt"));
  EXPECT_TRUE(s->wait_for("text send: none.txt: No such file or directory; nothing sent"));
  // A FIFO nobody writes to would hold everything up in its open.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(send("fifo"));
  EXPECT_TRUE(s->wait_for("text send: fifo: not a regular file; nothing sent"));
  EXPECT_EQ(read_for(far, 1, 300), "");
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

// The far end's keys (vt) typed meanwhile go as typed, after the send.
TEST_F(text_send, keys_typed_for_the_far_end_meanwhile_go_after_it_as_typed) {
  spit(dir / "lines.txt", "one\n");
  ASSERT_NO_FATAL_FAILURE(start({"--keys", "vt", "--prompt", "> "}));
  ASSERT_NO_FATAL_FAILURE(send("lines.txt"));
  EXPECT_EQ(read_for(far, 4, 5000), "one\n");
  s->type(keys::right + "x");
  EXPECT_EQ(read_for(far, 1, 300), "");
  write_all(far, "> ");
  EXPECT_TRUE(s->wait_for("text send: lines.txt: done; 1 line, 4 bytes in "));
  EXPECT_EQ(read_for(far, 4, 5000), "\x1b[Cx");
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

// With no prompt, the far end's prompt is a quiet line: the next line goes
// once nothing has come for the quiet time.
TEST_F(text_send, without_a_prompt_waits_for_the_line_to_be_quiet) {
  spit(dir / "lines.txt", "one\ntwo\n");
  ASSERT_NO_FATAL_FAILURE(start({"--quiet-time", "200"}));
  ASSERT_NO_FATAL_FAILURE(send("lines.txt"));
  EXPECT_EQ(read_for(far, 4, 5000), "one\n");
  // Busy for longer than the quiet time: the next line waits.
  for (int i = 0; i < 5; ++i) {
    write_all(far, ".");
    EXPECT_EQ(read_for(far, 1, 100), "");
  }
  EXPECT_EQ(read_for(far, 4, 5000), "two\n");
  EXPECT_TRUE(s->wait_for("text send: lines.txt: done; 2 lines, 8 bytes in "));
}

// What the far end receives, with the time each byte came.
std::vector<std::pair<char, steady::time_point>> arrivals(int fd, size_t n) {
  std::vector<std::pair<char, steady::time_point>> got;
  auto end = steady::now() + 20s;
  while (got.size() < n && steady::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t k = read(fd, buffer, sizeof buffer);
    for (ssize_t i = 0; i < k; ++i) got.push_back({buffer[i], steady::now()});
  }
  return got;
}

double ms_between(steady::time_point a, steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// At 2400 baud a character takes 4.17 ms on the wire. -o of two character
// times makes each byte take three; -O of twenty adds that after each line
// end. A load can make them slower, never faster.
TEST_F(text_send, the_output_delays_stretch_the_line_time_by_their_ratio) {
  const double char_ms = 10.0 / 2400 * 1000;
  const std::string line(30, 'x');
  spit(dir / "lines.txt", line + "\n" + line + "\n");
  ASSERT_NO_FATAL_FAILURE(start({"-b", "2400", "--quiet-time", "1", "-o",
                                 std::to_string(2 * char_ms), "-O", std::to_string(20 * char_ms)}));
  ASSERT_NO_FATAL_FAILURE(send("lines.txt"));
  auto got = arrivals(far, 62);
  ASSERT_EQ(got.size(), 62u);
  // The 30 characters' gaps of one line, each of three character times.
  double first_line = ms_between(got[0].second, got[30].second);
  EXPECT_GE(first_line / char_ms, 30 * 3 - 2) << first_line;
  // After the line end: twenty more, and the quiet time.
  double after_end = ms_between(got[30].second, got[31].second);
  EXPECT_GE(after_end / char_ms, 20 + 3 - 2) << after_end;
  EXPECT_TRUE(s->wait_for("text send: lines.txt: done; 2 lines, 62 bytes in "));
}

TEST_F(text_send, goes_at_the_line_speed_without_delays) {
  const std::string line(200, 'x');
  spit(dir / "lines.txt", line + "\n");
  ASSERT_NO_FATAL_FAILURE(start({"-b", "2400"}));
  const double char_ms = 10.0 / 2400 * 1000;
  ASSERT_NO_FATAL_FAILURE(send("lines.txt"));
  auto got = arrivals(far, 201);
  ASSERT_EQ(got.size(), 201u);
  // Never faster than the wire, less a millisecond's burst.
  double took = ms_between(got[0].second, got[200].second);
  EXPECT_GE(took / char_ms, 200 - 1 / char_ms - 1) << took;
  EXPECT_TRUE(s->wait_for("text send: lines.txt: done; 1 line, 201 bytes in "));
}

// A BASIC interpreter that prompts before each line it reads: the program
// goes in at the line's speed, each line after the prompt, and runs.
TEST(text_send_into_basic, a_program_sent_after_each_prompt_runs) {
  test_support::socat_pair basic("EXEC:bwbasic,pty,stderr,setsid,sane");
  test_support::scratch_dir dir("serterm-basic");
  spit(dir / "prog.bas", "10 FOR I = 1 TO 3\r20 PRINT I * 7\r30 NEXT I\r40 END\r");
  terminal_session s({"-q", "--prompt", "bwBASIC: ", basic.device()}, true, dir.path().string());
  ASSERT_TRUE(s.wait_ready());
  s.type(keys::ctrl_t + "a");
  ASSERT_TRUE(s.wait_for("text send, file: "));
  s.type("prog.bas\r");
  ASSERT_TRUE(s.wait_for("text send: prog.bas: done; 4 lines, 50 bytes in ", 20000)) << s.screen();
  s.type("RUN\r");
  ASSERT_TRUE(s.wait_for(" 7\r\n 14\r\n 21\r\n", 20000)) << s.screen();
  for (const char* line : {"10 FOR I = 1 TO 3", "20 PRINT I * 7", "30 NEXT I", "40 END"}) {
    EXPECT_NE(s.screen().find(std::string(line) + "\r\nbwBASIC: "), std::string::npos) << line;
  }
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
