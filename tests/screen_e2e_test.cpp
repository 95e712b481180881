// The screen never holds up the line: a console that stops reading leaves
// the line served and the ring filling, and all that runs on one thread.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/keys.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test_support::read_for;
using test_support::socat_pair;
using test_support::terminal_session;

// Writes all of `bytes` to the non-blocking fd; false if a write found no
// room for `stall` (the reader stopped reading).
bool write_without_stalling(int fd, const std::string& bytes, std::chrono::milliseconds stall) {
  size_t done = 0;
  auto last_progress = steady_clock::now();
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      last_progress = steady_clock::now();
    } else if (steady_clock::now() - last_progress > stall) {
      return false;
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
  return true;
}

int threads_of(pid_t pid) {
  int n = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(screen, a_console_that_stops_reading_leaves_the_line_served) {
  test_support::pty_far_end far_end;
  ASSERT_TRUE(far_end.start_and_wait_for_line({"-q", "-b", "3000000"}));
  terminal_session& s = *far_end.s;
  const int far = far_end.far;
  EXPECT_EQ(threads_of(s.pid()), 1);

  // Far more than the console, the screen's queue and the ring hold, while
  // nobody reads the console. The pty pair itself buffers some 30 KB: past
  // that, the far end's writes go on only if serterm keeps reading the line.
  const std::string sent = test_support::printable_text(200000);
  EXPECT_TRUE(write_without_stalling(far, sent, 3s));
  EXPECT_EQ(threads_of(s.pid()), 1);

  // Read again: the screen shows the stream from its start, in order, for
  // at least what the console and the ring held when the ring filled; then
  // what was dropped while it was full; then, the console read again, the
  // stream to its end.
  s.settle(300);
  const std::string& shown = s.screen();
  size_t in_order = static_cast<size_t>(
      std::mismatch(shown.begin(), shown.end(), sent.begin()).first - shown.begin());
  EXPECT_GE(in_order, 15000u + 16384u);
  EXPECT_LT(shown.size(), sent.size());  // the ring did fill
  ASSERT_GE(shown.size(), 1000u);
  EXPECT_EQ(shown.substr(shown.size() - 1000), sent.substr(sent.size() - 1000));

  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
