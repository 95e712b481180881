// The session as a user works it: the menu key in every state, each view
// against a far end and the views composed, the capture unchanged under
// all of them, the first line and -q.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/deadline.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/paced_stream.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
namespace keys = test_support::keys;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test_support::read_for;
using test_support::slurp;
using test_support::terminal_session;
using test_support::write_all;

const std::string version_shown = "serterm: version ";

// serterm on a pty pair in a scratch directory, the test as the far end.
class session : public test_support::device_fixture {
 protected:
  // Ctrl+T v shows the version within a second, `meanwhile` keeping the
  // state up; nothing of it reaches the line.
  void expect_menu_at_once(const std::string& state, const std::function<void()>& meanwhile) {
    size_t before = s->screen().size();
    auto start_at = steady_clock::now();
    s->type(keys::ctrl_t + "v");
    EXPECT_TRUE(s->wait_until(
        [&] {
          meanwhile();
          return s->screen().find(version_shown, before) != std::string::npos;
        },
        3000, 5))
        << state;
    EXPECT_LT(steady_clock::now() - start_at, 1s) << state;
  }
};

TEST_F(session, the_menu_key_is_served_at_once_in_every_state) {
  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  s->settle(100);
  expect_menu_at_once("idle", [] {});
  EXPECT_EQ(read_for(far, 1, 200), "") << "the menu key reached the line";

  test_support::paced_stream stream(far);
  expect_menu_at_once("an unbroken stream", [&] { stream.pump(); });
  // Into the stream long enough for its pause to let a key out, if one
  // were queued: the far end gets nothing from the menu.
  usleep(100000);
  EXPECT_EQ(read_for(far, 1, 300), "");
  s->settle(200);

  test_support::spit(dir / "big.bin", std::string(4096, 's'));
  s->type(keys::down + "big.bin\r");
  ASSERT_EQ(read_for(far, 3, 5000), "sss");
  expect_menu_at_once("a paced send", [] {});
  s->type(keys::ctrl_bracket);  // ends it, and the send with it
  EXPECT_EQ(s->wait_exit(), 0);

  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  s->type(keys::up);
  ASSERT_TRUE(s->wait_for("Filename: "));
  s->type("cap");
  expect_menu_at_once("a file-name prompt", [] {});
  s->type(".txt\r");
  ASSERT_TRUE(s->wait_until([&] { return fs::exists(dir / "cap.txt"); }));
  s->type(keys::esc);
  usleep(100000);  // Esc alone, not Alt with the key after it

  s->type(std::string(2000, 'k'));  // one a quiet poll limit: 40 s of keys
  ASSERT_EQ(read_for(far, 3, 5000), "kkk");
  expect_menu_at_once("keys queued behind a paste", [] {});
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(session, ctrl_t_twice_sends_one_and_a_key_with_no_entry_rings_and_sends_nothing) {
  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  s->type(keys::ctrl_t + keys::ctrl_t + "#");
  EXPECT_EQ(read_for(far, 2, 2000), "\x14#");
  size_t before = s->screen().size();
  s->type(keys::ctrl_t + "W#");
  EXPECT_EQ(read_for(far, 2, 1000), "#");
  EXPECT_TRUE(s->wait_until([&] { return s->screen().find('\a', before) != std::string::npos; }));
  s->type(keys::ctrl_t + "?");
  EXPECT_TRUE(s->wait_for("  q       quit at once (as Ctrl+])\n"));
  // The list comes in as the console takes it: each entry, once all are in.
  for (const char* entry : {"  ?  ", "  e  ", "  t  ", "  h  ", "  s  ", "  v  "}) {
    EXPECT_TRUE(s->wait_until([&] { return s->screen().find(entry) != std::string::npos; }))
        << entry;
  }
  auto start_at = steady_clock::now();
  s->type(keys::ctrl_t + "q");
  EXPECT_EQ(s->wait_exit(2000), 0);
  EXPECT_LT(steady_clock::now() - start_at, 1s);
}

TEST_F(session, toggles_say_their_state_unless_quiet_and_the_first_line_tells_the_way_out) {
  ASSERT_NO_FATAL_FAILURE(start({"-b", "115200"}));
  EXPECT_EQ(s->screen().find("serterm: " + pair.device() +
                             " at 115200 baud, 8N1; Left arrow quits, Ctrl+] ends at once, "
                             "Ctrl+T ? for the menu\n"),
            0u)
      << s->screen();
  s->type(keys::ctrl_t + "e" + keys::ctrl_t + "t" + keys::ctrl_t + "h" + keys::ctrl_t + "e");
  for (const char* said : {"serterm: local echo on\n", "serterm: timestamps on\n",
                           "serterm: hex view on\n", "serterm: local echo off\n"}) {
    EXPECT_TRUE(s->wait_for(said, 2000)) << said;
  }
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);

  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  s->type(keys::ctrl_t + "e" + "z");
  EXPECT_EQ(read_for(far, 1, 2000), "z");
  EXPECT_TRUE(s->wait_for("z"));  // the echo
  s->settle(100);
  EXPECT_EQ(s->screen(), "z");
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

// Each toggle changes what the screen shows of what comes next, under -q
// as without it. A view turned on or off at a line's start starts there,
// with no empty line first; mid-line, what follows starts a fresh line,
// whether a view is left on or not.
TEST_F(session, each_toggle_shows_on_the_screen_what_it_says) {
  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  const std::string stamp = R"(\d\d:\d\d:\d\d\.\d\d\d )";
  const std::string before = "ok\n41 42 \nCD\n" + stamp + "x\n" + stamp + "y\nz\n";
  const struct {
    std::string key, far_sends, shown;  // the screen so far, as a regular expression
  } steps[] = {
      {"", "ok\n", "ok\n"},
      {"h", "AB", "ok\n41 42 "},
      {"h", "CD\n", "ok\n41 42 \nCD\n"},
      {"t", "x\ny\n", "ok\n41 42 \nCD\n" + stamp + "x\n" + stamp + "y\n"},
      {"t", "z\n", before},
      {"", "mid", before + "mid"},
      {"h", "!", before + "mid\n21 "},
  };
  for (const auto& step : steps) {
    if (!step.key.empty()) s->type(keys::ctrl_t + step.key);
    s->settle(100);
    write_all(far, step.far_sends);
    EXPECT_TRUE(
        s->wait_until([&] { return std::regex_match(s->screen(), std::regex(step.shown)); }, 3000))
        << step.key << ": " << s->screen();
  }
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(session, the_statistics_count_what_went_both_ways) {
  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  write_all(far, "12345");
  ASSERT_TRUE(s->wait_for("12345"));
  s->type(keys::ctrl_t + "s");
  EXPECT_TRUE(
      s->wait_for("serterm: since start: 5 bytes received, 1 sent; line errors: 0 "
                  "parity, 0 framing, 0 overrun, 0 break; receive ring overflowed: no\n"))
      << s->screen();
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

// A notice is kept within the console's width, broken between words, and
// within 80 columns on a console that does not say its width.
TEST_F(session, a_notice_wider_than_the_console_is_broken_between_words) {
  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  const std::string said =
      "serterm: since start: 0 bytes received, 1 sent; line errors: 0 parity, 0 framing, 0 "
      "overrun, 0 break; receive ring overflowed: no";
  const unsigned short widths[] = {60, 0};
  for (unsigned short width : widths) {
    s->resize(24, width);
    const size_t from = s->screen().size();
    s->type(keys::ctrl_t + "s");
    ASSERT_TRUE(s->wait_for("overflowed: no\n")) << s->screen();
    std::istringstream shown(s->screen().substr(from));
    std::string joined;
    for (std::string line; std::getline(shown, line);) {
      EXPECT_LE(line.size(), width ? width : 80u) << line;
      // Each line ends with a word and the next starts with one.
      EXPECT_NE(line.back(), ' ') << line;
      const size_t text = joined.empty() ? 0 : line.find_first_not_of(' ');
      joined += (joined.empty() ? "" : " ") + line.substr(text);
    }
    EXPECT_EQ(joined, said) << width;
  }
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

// Each view against a far end, the views composed; the line and the
// capture see the bytes as they were.
TEST_F(session, each_view_changes_what_is_shown_and_nothing_else) {
  const std::string stamp = R"(\d\d:\d\d:\d\d\.\d\d\d )";
  const struct {
    std::vector<std::string> options;
    std::string typed, on_the_line;  // keys, and what the far end gets of them
    std::string far_sends;
    std::string shown;  // a regular expression for what the screen shows of it all
  } cases[] = {
      {{"-e"}, "ab", "ab", "XY", "abXY"},
      {{"--hex"}, "", "", "AB\r\n", "41 42 0d 0a "},
      {{"-t"}, "", "", "x\ny", stamp + "x\n" + stamp + "y"},
      {{"--imap", "crlf,delbs"}, "", "", "a\rb\x7f", "a\nb\b"},
      {{"--omap", "crlf"}, "a\r", "a\n", "ok", "ok"},
      {{"-e", "--omap", "crcrlf"}, "a\r", "a\r\n", "", "a\r\n"},
      {{"--imap", "lfcrlf", "--hex", "-t"},
       "",
       "",
       std::string(15, 'z') + "\n",
       stamp + "(7a ){15}0d \n" + stamp + "0a "},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& o : c.options) name += o + " ";
    SCOPED_TRACE(name);
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "-q");
    ASSERT_NO_FATAL_FAILURE(start(args));
    s->settle(100);
    size_t before = s->screen().size();
    if (!c.typed.empty()) {
      s->type(c.typed);
      EXPECT_EQ(read_for(far, c.on_the_line.size(), 3000), c.on_the_line);
    }
    write_all(far, c.far_sends);
    const std::regex shown(c.shown);
    EXPECT_TRUE(
        s->wait_until([&] { return std::regex_match(s->screen().substr(before), shown); }, 3000))
        << testing::PrintToString(s->screen().substr(before));
    // A capture keeps what came exactly, whatever is shown.
    s->type(keys::up + "cap\r");
    ASSERT_TRUE(s->wait_until([&] { return fs::exists(dir / "cap"); }));
    write_all(far, c.far_sends + "!");
    EXPECT_TRUE(s->wait_until([&] { return slurp(dir / "cap") == c.far_sends + "!"; }, 3000))
        << testing::PrintToString(slurp(dir / "cap"));
    s->type(keys::esc);
    s->type(keys::ctrl_bracket);
    EXPECT_EQ(s->wait_exit(), 0);
    fs::remove(dir / "cap");
  }
}

TEST(session_first_line, is_left_out_when_stderr_is_not_a_terminal) {
  test_support::scratch_dir dir("serterm-first-line");
  test_support::socat_pair pair;
  test_support::child_process serterm({SERTERM_BINARY, pair.device()}, [&] {
    int null = open("/dev/null", O_RDONLY);
    int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0) _exit(126);
    dup2(null, 0);
    dup2(err, 1);
    dup2(err, 2);
  });
  EXPECT_EQ(serterm.wait(5s), 0);
  EXPECT_EQ(slurp(dir / "err"), "");
}

}  // namespace
