// What the console shows besides the far end's bytes: the echo through its
// own map, the input map asked for at the menu, the notices in colour only
// on a terminal that wants it, and the alert at a line lost and back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using test_support::read_for;
using test_support::slurp;
using test_support::terminal_session;
using test_support::write_all;

class views_e2e : public test_support::device_fixture {};

TEST_F(views_e2e, the_echo_shows_through_its_map_and_the_menu_sets_the_input_map_at_once) {
  ASSERT_NO_FATAL_FAILURE(start({"-q", "-e", "--emap", "crlf"}));
  size_t at = s->screen().size();
  s->type("a\r");
  EXPECT_EQ(read_for(far, 2, 2000), "a\r");  // the line gets the bytes as typed
  ASSERT_TRUE(s->wait_until([&] { return s->screen().find("a\n", at) != std::string::npos; }));

  s->type(keys::ctrl_t + "m");
  ASSERT_TRUE(s->wait_for("input map, comma separated (now none): "));
  s->type("crcrlf\r");
  s->settle(100);
  at = s->screen().size();
  write_all(far, "x\ry");
  ASSERT_TRUE(s->wait_until([&] { return s->screen().find("y", at) != std::string::npos; }));
  EXPECT_EQ(s->screen().substr(at), "x\r\ny");

  // A name that is no map: said, and the map stays.
  s->type(keys::ctrl_t + "m");
  ASSERT_TRUE(s->wait_for("(now crcrlf): "));
  s->type("crlf,bogus\r");
  ASSERT_TRUE(s->wait_for(
      "serterm: no map 'bogus' (crlf, crcrlf, igncr, lfcr, lfcrlf, ignlf, bsdel, delbs): the "
      "input map stays crcrlf\n"))
      << s->screen();
  at = s->screen().size();
  write_all(far, "\rz");
  ASSERT_TRUE(s->wait_until([&] { return s->screen().find("z", at) != std::string::npos; }));
  EXPECT_EQ(s->screen().substr(at), "\r\nz");
  // The echo keeps its own map, not the input map.
  at = s->screen().size();
  s->type("\r");
  EXPECT_EQ(read_for(far, 1, 2000), "\r");
  s->settle(100);
  EXPECT_EQ(s->screen().substr(at), "\n");
  s->type(keys::ctrl_bracket);
  EXPECT_EQ(s->wait_exit(), 0);
}

// Colour on a terminal, none under NO_COLOR, none with standard error a file.
TEST(views_colour, notices_are_coloured_only_on_a_terminal_without_no_color) {
  test_support::scratch_dir dir("serterm-colour");
  const std::string errors = (dir / "errors").string();
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool no_color, errors_to_file;
  } cases[] = {
      {"colour 208", {"-q", "-c", "208", "loop://"}, false, false},
      {"bold", {"-q", "--color", "bold", "loop://"}, false, false},
      {"NO_COLOR", {"-q", "-c", "208", "loop://"}, true, false},
      {"a file", {"-q", "-c", "bold", "loop://"}, false, true},
  };
  for (const auto& c : cases) {
    auto in_child = [&] {
      if (c.no_color) setenv("NO_COLOR", "1", 1);
      if (c.errors_to_file) {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
      }
    };
    terminal_session s(c.args, true, "", -1, in_child);
    ASSERT_TRUE(s.wait_ready()) << c.what;
    s.type(keys::ctrl_t + "v" + keys::ctrl_t + "?");
    const std::string last_entry = "  Ctrl+T  sends Ctrl+T";
    if (c.errors_to_file) {
      ASSERT_TRUE(s.wait_until([&] { return slurp(errors).find(last_entry) != std::string::npos; }))
          << c.what;
    } else {
      ASSERT_TRUE(s.wait_for(last_entry)) << c.what;
    }
    s.type(keys::ctrl_bracket);
    EXPECT_EQ(s.wait_exit(), 0) << c.what;
    const std::string shown = c.errors_to_file ? slurp(errors) : s.screen();
    const std::string sgr = c.args[2] == "bold" ? "\x1b[1m" : "\x1b[38;5;208m";
    if (c.no_color || c.errors_to_file) {
      EXPECT_NE(shown.find("serterm: version "), std::string::npos) << c.what;
      EXPECT_EQ(shown.find('\x1b'), std::string::npos) << c.what << ": " << shown;
    } else {
      // Each notice and each line of the menu, and nothing else.
      EXPECT_NE(shown.find(sgr + "serterm: version "), std::string::npos) << c.what;
      EXPECT_NE(shown.find(sgr + "serterm: Ctrl+T and then:\x1b[0m\n"), std::string::npos)
          << c.what << ": " << shown;
      EXPECT_NE(shown.find(sgr + "serterm: " + last_entry + "\x1b[0m\n"), std::string::npos)
          << c.what;
    }
  }
}

// The bell, or the flash, once at the loss and once at the return, each
// after its notice.
TEST(views_alert, rings_or_flashes_when_the_line_is_lost_and_when_it_is_back) {
  const struct {
    std::string kind, alert;
  } cases[] = {{"bell", "\a"}, {"blink", "\x1b[?5h\x1b[?5l"}};
  for (const auto& c : cases) {
    auto far = std::make_unique<test_support::listener>();
    const uint16_t port = far->number();
    const std::string name = "127.0.0.1:" + far->port();
    terminal_session s({"-q", "--alert", c.kind, "socket://" + name});
    int peer = far->accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(s.wait_ready());
    close(peer);
    far.reset();
    const std::string lost = "serterm: " + name + ": line lost; reconnecting\n";
    ASSERT_TRUE(s.wait_for(lost + c.alert)) << c.kind << ": " << s.screen();
    far = std::make_unique<test_support::listener>(port);
    peer = far->accept_one();
    ASSERT_GE(peer, 0) << "never came back";
    const std::string back = "serterm: " + name + ": line is back\n";
    ASSERT_TRUE(s.wait_for(back + c.alert)) << c.kind << ": " << s.screen();
    s.settle(300);
    EXPECT_EQ(s.screen(), lost + c.alert + back + c.alert) << c.kind;
    s.type(keys::ctrl_bracket);
    EXPECT_EQ(s.wait_exit(), 0);
    close(peer);
  }
}

}  // namespace
