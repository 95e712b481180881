// The keyboard a shell expects, against a far end: the far end's keys sent
// byte for byte, typed keys beside a paced send, Ctrl+C at once, the
// program's commands from the menu in both key modes, line and hex input,
// and a real shell's history walked with the Up arrow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/key_cases.h"
#include "tests/support/keys.h"
#include "tests/support/paced_stream.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
namespace keys = test_support::keys;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test_support::read_for;
using test_support::terminal_session;
using test_support::write_all;

const std::string capture_prompt = "Acsii Dump.  Filename: ";

// serterm on a pty pair, the test as the far end.
class keyboard : public test_support::device_fixture {
 protected:
  // With a line or hex input "!" is no key of its own: `typed` reaches the
  // far end as `arrives` once the line is set up.
  void start_typing(std::vector<std::string> args, const std::string& typed,
                    const std::string& arrives) {
    ASSERT_TRUE(far_end.start(std::move(args)));
    s->type(typed);
    ASSERT_EQ(read_for(far, arrives.size(), 10000), arrives);
  }
  void quit() {
    s->type(keys::ctrl_t + "q");
    EXPECT_EQ(s->wait_exit(), 0);
  }
};

TEST_F(keyboard, vt_keys_reach_the_far_end_byte_for_byte_for_every_key_the_decoder_knows) {
  ASSERT_NO_FATAL_FAILURE(start({"-q", "--keys", "vt"}));
  size_t checked = 0;
  for (const test_support::key_case& c : test_support::key_cases) {
    std::string bytes;
    for (const std::string& feed : c.feeds) bytes += feed;
    // Ctrl+] and Ctrl+T are the console's in every mode.
    if (bytes.find_first_of("\x14\x1d") != std::string::npos) continue;
    for (const std::string& feed : c.feeds) s->type(feed);
    EXPECT_EQ(read_for(far, bytes.size(), 5000), bytes) << c.name;
    ++checked;
  }
  EXPECT_GT(checked, 50u);
  EXPECT_EQ(read_for(far, 1, 100), "");
  quit();
}

// The program sends a file a byte at a time; what is typed meanwhile goes
// between its bytes, in order, not after the send.
TEST_F(keyboard, vt_keys_typed_during_a_paced_send_go_between_its_bytes_in_order) {
  const std::string file(40, '.');
  test_support::spit(dir / "send.txt", file);
  ASSERT_NO_FATAL_FAILURE(start({"-q", "--keys", "vt"}));
  s->type(keys::ctrl_t + "n" + "send.txt\r");
  std::string got = read_for(far, 3, 5000);
  ASSERT_EQ(got, "...");
  for (const char* key : {"a", "b", "c"}) {
    s->type(key);
    got += read_for(far, 2, 5000);
  }
  got += read_for(far, file.size() + 3 - got.size(), 10000);
  std::string sent, typed;
  for (char c : got) (c == '.' ? sent : typed) += c;
  EXPECT_EQ(sent, file) << got;
  EXPECT_EQ(typed, "abc") << got;
  EXPECT_LT(got.find('c'), got.rfind('.')) << "the keys waited for the send: " << got;
  EXPECT_EQ(read_for(far, 1, 200), "");  // nor did the file name leak
  quit();
}

// A far end's runaway output: the program reads keys only when the line
// pauses, and a plain Ctrl+C goes ahead of the key queued before it, once.
TEST_F(keyboard, ctrl_c_goes_out_at_once_and_once_past_a_stream_that_never_pauses) {
  ASSERT_NO_FATAL_FAILURE(start({"-q"}));
  test_support::paced_stream stream(far);
  ASSERT_TRUE(s->wait_until(
      [&] {
        stream.pump();
        return s->screen().size() > 100;
      },
      5000, 2));
  s->type("q");  // a key for the program: it waits for a pause
  std::string got;
  std::vector<double> ms;
  for (int typed = 1; typed <= 3; ++typed) {
    auto start_at = steady_clock::now();
    s->type("\x03");
    while (std::count(got.begin(), got.end(), '\x03') < typed &&
           steady_clock::now() - start_at < 5s) {
      stream.pump();
      s->screen();
      got += read_for(far, 1, 2);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(steady_clock::now() - start_at).count());
  }
  EXPECT_EQ(got, "\x03\x03\x03") << "each Ctrl+C once, ahead of the queued key";
  // The stream pauses: the queued key goes, and no Ctrl+C again.
  got += read_for(far, 2, 3000);
  EXPECT_EQ(got, "\x03\x03\x03q");
  RecordProperty("ctrl_c_ms",
                 std::to_string(ms[0]) + " " + std::to_string(ms[1]) + " " + std::to_string(ms[2]));
  quit();
}

// Ctrl+T u, n and w are the Up arrow, the Down arrow and Esc in either key
// mode: the file name typed after them is the program's, Ctrl+C cancels
// its prompt, and none of it reaches the line. Ctrl+T k switches the mode.
TEST_F(keyboard, the_programs_commands_work_from_the_menu_in_both_key_modes) {
  for (const char* mode : {"pc", "vt"}) {
    SCOPED_TRACE(mode);
    const fs::path capture = dir / (std::string(mode) + ".txt");
    ASSERT_NO_FATAL_FAILURE(start({"-q", "--keys", mode}));
    s->type(keys::ctrl_t + "u" + capture.filename().string() + "\r");
    ASSERT_TRUE(s->wait_until([&] { return fs::exists(capture); }));
    write_all(far, "hello\r\n");
    ASSERT_TRUE(s->wait_for("hello\r\n"));
    s->type(keys::ctrl_t + "w");
    s->settle(200);
    write_all(far, "after");
    ASSERT_TRUE(s->wait_for("after"));
    s->type(keys::ctrl_t + "n" + capture.filename().string() + "\r");
    EXPECT_EQ(read_for(far, 7, 5000), "hello\r\n");
    s->type(keys::ctrl_t + "u" + "zz\x03");
    ASSERT_TRUE(s->wait_for(capture_prompt + "zz\n"));
    s->type("#");
    EXPECT_EQ(read_for(far, 1, 5000), "#");
    EXPECT_FALSE(fs::exists(dir / "zz"));
    if (std::string(mode) == "pc") s->type(keys::ctrl_t + "k");  // to vt while running
    s->type(keys::left);  // the far end's key now, not the program's quit
    EXPECT_EQ(read_for(far, 3, 5000), keys::left);
    EXPECT_EQ(read_for(far, 1, 200), "");
    s->type(keys::ctrl_t + "k" + keys::left);  // back to pc: Left arrow quits
    EXPECT_EQ(s->wait_exit(), 0);
    s.reset();
    EXPECT_EQ(test_support::slurp(capture), "hello\r\n");
  }
}

TEST_F(keyboard, line_and_hex_input_send_what_was_typed_and_show_it_with_echo) {
  ASSERT_NO_FATAL_FAILURE(start_typing({"-q", "-e", "--input-mode", "line"}, "!\r", "!\r"));
  s->type("lx\x7fs -l");
  EXPECT_EQ(read_for(far, 1, 300), "");  // nothing until Enter
  s->type("\r");
  EXPECT_EQ(read_for(far, 6, 5000), "ls -l\r");
  s->type(keys::up + keys::left + "a\r");
  EXPECT_EQ(read_for(far, 7, 5000), "ls -al\r");
  s->type(keys::ctrl_t + "i");  // hex
  s->type("41 4");
  EXPECT_EQ(read_for(far, 1, 5000), "A");
  size_t before = s->screen().size();
  s->type("2zz");
  EXPECT_EQ(read_for(far, 1, 5000), "B");
  EXPECT_TRUE(s->wait_until([&] { return s->screen().find('\a', before) != std::string::npos; }));
  s->type("0d");
  EXPECT_EQ(read_for(far, 1, 5000), "\r");
  s->type(keys::ctrl_t + "i");  // normal: the program's keys again
  s->type("x");
  EXPECT_EQ(read_for(far, 1, 5000), "x");
  EXPECT_EQ(read_for(far, 1, 200), "");
  // -e shows what went out, once: the edited line left the screen for it.
  EXPECT_NE(s->screen().find("ls -l\r"), std::string::npos) << s->screen();
  EXPECT_NE(s->screen().find("AB"), std::string::npos) << s->screen();
  quit();
}

TEST_F(keyboard, the_first_line_says_which_keys_quit) {
  const struct {
    std::vector<std::string> args;
    const char* says;
    std::string typed = "!";
  } cases[] = {
      {{}, "; Left arrow quits, Ctrl+] ends at once"},
      {{"--keys", "vt"}, "; Ctrl+T q quits, Ctrl+] ends at once"},
      {{"--input-mode", "hex"}, "; Ctrl+T q quits, Ctrl+] ends at once", "21"},
  };
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(start_typing(c.args, c.typed, "!"));
    EXPECT_TRUE(s->wait_for(c.says, 3000)) << s->screen();
    quit();
  }
}

// A real line editor on the far end: busybox's shell on a pty.
TEST(keyboard_with_busybox, a_shells_history_is_walked_with_the_up_arrow_in_vt_mode) {
  if (access("/bin/busybox", X_OK) != 0 && access("/usr/bin/busybox", X_OK) != 0) {
    GTEST_SKIP() << "busybox is not installed";
  }
  test_support::pty_far_end shell("EXEC:busybox sh -i,pty,stderr,setsid,sane");
  ASSERT_TRUE(shell.start({"-q", "--keys", "vt"}));
  terminal_session& s = *shell.s;
  s.type("echo $((6*7))\r");
  ASSERT_TRUE(s.wait_for("\n42\r\n", 10000)) << s.screen();
  s.type("echo $((2+3))\r");
  ASSERT_TRUE(s.wait_for("\n5\r\n", 10000)) << s.screen();
  size_t before = s.screen().size();
  s.type(keys::up + keys::up + "\r");
  EXPECT_TRUE(
      s.wait_until([&] { return s.screen().find("\n42\r\n", before) != std::string::npos; }, 10000))
      << s.screen().substr(before);
  s.type(keys::ctrl_t + "q");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
