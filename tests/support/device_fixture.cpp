/*
 * Joins a terminal session and a far end over a socat pty pair, and reports failures as gtest
 * results. start() creates the session that line_up() and quit() then use, so it comes first.
 */
#include "tests/support/device_fixture.h"

#include <unistd.h>

#include "tests/support/fd_io.h"
#include "tests/support/keys.h"

namespace test_support {

pty_far_end::pty_far_end(const std::string& far_command, const std::string& prefix)
    : dir(prefix), pair(far_command), far_is_test_(far_command.empty()) {
  if (far_command.empty()) far = pair.open_far();
}

pty_far_end::~pty_far_end() {
  // Members are destroyed only after this body, so without the reset far would close while the
  // session still exists.
  s.reset();
  if (far >= 0) close(far);
}

::testing::AssertionResult pty_far_end::start(std::vector<std::string> args) {
  // A far of -1 is an error only when the test plays the far end.
  if (far_is_test_ && far < 0) return ::testing::AssertionFailure() << "no far end";
  args.push_back(pair.device());
  s = std::make_unique<terminal_session>(args, true, dir.path().string());
  if (!s->wait_ready()) return ::testing::AssertionFailure() << "not running: " << s->screen();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult pty_far_end::line_up() {
  // Reading the byte back also keeps it out of the test's later reads.
  s->type("!");
  std::string got = read_for(far, 1, 10000);
  if (got != "!") return ::testing::AssertionFailure() << "the line is not up: got '" << got << "'";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult pty_far_end::start_and_wait_for_line(std::vector<std::string> args) {
  ::testing::AssertionResult started = start(std::move(args));
  return started ? line_up() : started;
}

void pty_far_end::quit() {
  s->type(keys::left);
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace test_support
