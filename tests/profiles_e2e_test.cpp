// `serterm PROFILE` as a user runs it: the profile's line with its settings
// and [default]'s, and a config file with a mistake stopping the start
// before the console is touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
namespace keys = test_support::keys;
using test_support::terminal_session;

// A config home of the test's own, given to serterm as XDG_CONFIG_HOME.
class profiles_run : public ::testing::Test {
 protected:
  // Makes only the directory. No config exists until a test calls write, which has to come before
  // start for serterm to see it.
  void SetUp() override {
    fs::create_directory(home / "serterm");
    config = (home / "serterm" / "config").string();
  }

  void write(const std::string& text) { test_support::spit(config, text); }
  std::unique_ptr<terminal_session> start(const std::vector<std::string>& args,
                                          bool raw_output = true) {
    // The callback captures this string by value, so it holds its own copy of the path and needs
    // neither the fixture nor this local.
    const std::string xdg = home.path().string();
    return std::make_unique<terminal_session>(args, raw_output, "", -1,
                                              [xdg] { setenv("XDG_CONFIG_HOME", xdg.c_str(), 1); });
  }

  // GoogleTest builds a new fixture for each test, so no config is carried from one test to
  // another.
  test_support::scratch_dir home{"serterm-profiles"};
  std::string config;
};

TEST_F(profiles_run, a_profile_runs_on_its_line_with_its_settings_and_defaults) {
  // Baud is set in both sections and echo in [default] alone, so one run shows both an override
  // and an inherited setting.
  write(
      "[default]\n"
      "baud = 1200\n"
      "echo = on\n"
      "[board]\n"
      "line = loop://\n"
      "baud = 115200\n");
  // The first case takes 115200 from [board] over the 1200 of [default]; in the second, -b 300
  // wins over both.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"board"}, "serterm: loop:// at 115200 baud, 8N1; "},
      {{"-b", "300", "board"}, "serterm: loop:// at 300 baud, 8N1; "},
  };
  for (const auto& c : cases) {
    auto s = start(c.args);
    ASSERT_TRUE(s->wait_ready()) << s->screen();
    // Waits for the end of the first line, so that the comparison below does not see half of it.
    ASSERT_TRUE(s->wait_for("\n")) << s->screen();
    // rfind from position 0 can match only at the start, which makes this a prefix test; the rest
    // of the screen is free to differ.
    EXPECT_EQ(s->screen().rfind(c.first_line, 0), 0u) << s->screen();
    s->type("z");
    // The local echo of [default], then the loopback plug's.
    EXPECT_TRUE(s->wait_for("\nzz")) << s->screen();
    s->type(keys::left);
    EXPECT_EQ(s->wait_exit(), 0);
  }
}

TEST_F(profiles_run, a_bad_config_is_a_usage_error_that_leaves_the_console_alone) {
  const struct {
    std::string text;
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {"[board]\nline = loop://\nbauds = 9600\n",
       {"loop://"},
       "serterm: CONFIG:3: unknown key 'bauds'\r\nusage: serterm ["},
      {"[board]\nline = loop://\n",
       {"bord"},
       "serterm: no profile 'bord' in CONFIG (profiles: board), and there is no /dev/bord\r\n"
       "usage: serterm ["},
      {"[board]\nline = a\n",
       {"board"},
       "serterm: CONFIG:2: line 'a': not a device path or a line URL (as /dev/ttyUSB0 or "
       "socket://HOST:PORT)\r\nusage: serterm ["},
  };
  // Taken by value because the cases are const and the expected text is edited below.
  for (auto c : cases) {
    write(c.text);
    // CONFIG stands for the scratch path, known only at run time; 6 is the length of that word,
    // which each text holds once.
    c.shown.replace(c.shown.find("CONFIG"), 6, config);
    auto s = start(c.args, false);
    EXPECT_EQ(s->wait_exit(), 2) << s->screen();
    EXPECT_EQ(s->screen().rfind(c.shown, 0), 0u) << s->screen();
    // Compared after the exit, so this sees the settings serterm left behind.
    EXPECT_TRUE(test_support::same_settings(s->console_settings(), s->console_at_start()));
  }
}

}  // namespace
