// A session recorded with --trace against a far end, played back with
// replay:// in its place: the same keys give the same capture and screen
// and a match; other keys, the first difference and status 1 with -x; a
// file that is not a trace, its line and status 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/terminal_session.h"
#include "tests/support/trace_bytes.h"

namespace {

namespace fs = std::filesystem;
namespace keys = test_support::keys;
using test_support::read_for;
using test_support::slurp;
using test_support::terminal_session;
using test_support::write_all;

// The far end's part: a prompt, an answer to each line typed. Each comes
// well after what it answers, so that a replay, which plays them at their
// times whenever the keys come, still finds the keys typed.
const std::string far_says[] = {"login: ", "\r\nwelcome\r\n# ", "a b c\r\n# "};
const std::string keys_typed[] = {"root\r", "ls\r"};
constexpr useconds_t margin_us = 500'000;

class replay_session : public testing::Test {
 protected:
  // Records the session: the screen, the capture, the trace.
  void SetUp() override {
    test_support::pty_far_end far_end;
    ASSERT_TRUE(far_end.start_and_wait_for_line({"-q", "--trace", trace.string()}));
    terminal_session& s = *far_end.s;
    s.type(keys::up + "cap\r");
    ASSERT_TRUE(s.wait_until([&] { return fs::exists(far_end.dir / "cap"); }));
    for (size_t i = 0; i < 3; ++i) {
      usleep(margin_us);
      write_all(far_end.far, far_says[i]);
      ASSERT_TRUE(s.wait_for(far_says[i]));
      if (i == 2) break;
      s.type(keys_typed[i]);
      ASSERT_EQ(read_for(far_end.far, keys_typed[i].size(), 10000), keys_typed[i]);
    }
    s.type("\x1b");  // Esc: the capture ends
    usleep(margin_us);
    s.type(keys::ctrl_bracket);
    ASSERT_EQ(s.wait_exit(), 0);
    recorded_screen = s.screen();
    recorded_capture = slurp(far_end.dir / "cap");
    ASSERT_EQ(recorded_capture, far_says[0] + far_says[1] + far_says[2]);
  }

  // Plays the trace back with `typed` for the keys, in `dir`.
  std::unique_ptr<terminal_session> replay(const std::string typed[2],
                                           std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"-q", "-x", "300"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("replay://" + trace.string());
    auto s = std::make_unique<terminal_session>(args, true, dir.path().string());
    EXPECT_TRUE(s->wait_ready());
    s->type("!");
    s->type(keys::up + "cap\r");
    EXPECT_TRUE(s->wait_until([&] { return fs::exists(dir / "cap"); }));
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(s->wait_for(far_says[i]));
      if (i < 2) s->type(typed[i]);
    }
    s->type("\x1b");
    return s;
  }

  test_support::scratch_dir recording{"serterm-recording"};
  test_support::scratch_dir dir{"serterm-replay"};
  fs::path trace = recording / "session.trace";
  std::string recorded_screen, recorded_capture;
};

TEST_F(replay_session, with_the_same_keys_gives_the_same_capture_and_screen_and_a_match) {
  auto s = replay(keys_typed);
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(slurp(dir / "cap"), recorded_capture);
  const std::string verdict = "serterm: replay://" + trace.string() +
                              ": what was sent matches the trace (" + std::to_string(1 + 5 + 3) +
                              " bytes)\n";
  EXPECT_EQ(s->screen(), recorded_screen + verdict);
}

TEST_F(replay_session, with_other_keys_names_the_first_difference_and_ends_with_1) {
  const std::string other[] = {"rooT\r", "ls\r"};
  auto s = replay(other, {"--replay-speed", "2"});
  EXPECT_EQ(s->wait_exit(), 1);
  EXPECT_EQ(slurp(dir / "cap"), recorded_capture);  // the far end's part is the trace's
  EXPECT_NE(
      s->screen().find("what was sent differs from the trace at byte 5 (" + trace.string() + ":"),
      std::string::npos)
      << s->screen();
  EXPECT_NE(s->screen().find("0x54 'T' where the trace has 0x74 't'"), std::string::npos)
      << s->screen();
}

// What the program sent, as the trace has it: the box mapping CR to LF on
// the wire is no difference.
TEST(replay, holds_what_the_program_sent_whatever_the_box_puts_on_the_wire) {
  test_support::scratch_dir dir{"serterm-replay"};
  const std::string trace = (dir / "loop.trace").string();
  {
    terminal_session s({"-q", "--omap", "crlf", "--trace", trace, "loop://"});
    ASSERT_TRUE(s.wait_ready());
    s.type("hi\r");
    ASSERT_TRUE(s.wait_for("hi\n"));
    s.type(keys::ctrl_bracket);
    ASSERT_EQ(s.wait_exit(), 0);
  }
  terminal_session s({"-q", "-x", "300", "--omap", "crlf", "replay://" + trace});
  ASSERT_TRUE(s.wait_ready());
  s.type("hi\r");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.screen().find("what was sent matches the trace (3 bytes)"), std::string::npos)
      << s.screen();
}

// Keys the console sends past the program go on the same wire as the
// program's bytes: the trace holds them as sent, the statistics count them,
// and a replay typed the same way matches.
TEST(replay, keys_sent_past_the_program_are_traced_and_replayed) {
  const struct {
    std::vector<std::string> mode;
    std::string typed, on_the_wire;
  } cases[] = {
      {{"--keys", "vt"}, "hi" + keys::up, "hi\x1b[A"},
      {{"--input-mode", "hex"}, "68 69 0d", "hi\r"},
      {{"--input-mode", "line"}, "hi\r", "hi\r"},
      {{}, keys::ctrl_t + "\x03", "\x03"},  // Ctrl+T Ctrl+C: past the program's queue
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    test_support::scratch_dir dir{"serterm-replay"};
    const std::string trace = (dir / "loop.trace").string();
    std::vector<std::string> args = {"-q", "--trace", trace};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    {
      std::vector<std::string> record = args;
      record.push_back("loop://");
      terminal_session s(record);
      ASSERT_TRUE(s.wait_ready());
      s.type(c.typed);
      ASSERT_TRUE(s.wait_for(c.on_the_wire.substr(c.on_the_wire.size() - 1)));
      s.settle(100);
      s.type(keys::ctrl_t + "s");
      EXPECT_TRUE(s.wait_for(std::to_string(c.on_the_wire.size()) + " bytes received, " +
                             std::to_string(c.on_the_wire.size()) + " sent"))
          << s.screen();
      s.type(keys::ctrl_bracket);
      ASSERT_EQ(s.wait_exit(), 0);
    }
    EXPECT_EQ(test_support::traced_sent(trace), c.on_the_wire);
    std::vector<std::string> replay = {"-q", "-x", "300"};
    replay.insert(replay.end(), c.mode.begin(), c.mode.end());
    replay.push_back("replay://" + trace);
    terminal_session s(replay);
    ASSERT_TRUE(s.wait_ready());
    s.type(c.typed);
    EXPECT_EQ(s.wait_exit(), 0) << s.screen();
    const size_t n = c.on_the_wire.size();
    EXPECT_NE(s.screen().find("what was sent matches the trace (" + std::to_string(n) +
                              (n == 1 ? " byte)" : " bytes)")),
              std::string::npos)
        << s.screen();
  }
}

TEST(replay, a_file_that_is_not_a_trace_is_its_line_and_status_2) {
  test_support::scratch_dir dir{"serterm-replay"};
  const fs::path bad = dir / "notes.txt";
  test_support::spit(bad,
                     "0.000100 = 9600 baud, 8N1\n"
                     "0.000200 < 6f 6b  \"ok\"\n"
                     "0.000050 < 21  \"!\"\n");
  terminal_session s({"replay://" + bad.string()}, false);
  EXPECT_EQ(s.wait_exit(), 2);
  EXPECT_EQ(s.screen(), "serterm: " + bad.string() + ":3: the time goes back\r\n");
}

}  // namespace
