// Signals from outside while a capture of an unbroken stream runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/paced_stream.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace {

namespace keys = test_support::keys;
using std::chrono::steady_clock;
using test_support::paced_stream;
using test_support::slurp;

const std::string capture_prompt = "Acsii Dump.  Filename: ";

// serterm on a device in a scratch directory, a capture running, and the far
// end streaming without a pause long enough to end a drain.
class capture_of_a_stream : public test_support::device_fixture {
 protected:
  void SetUp() override {
    device_found = test_support::stty_settings(pair.device());
    ASSERT_NO_FATAL_FAILURE(start());
    s->type(keys::up + "cap.txt\r");
    ASSERT_TRUE(s->wait_for(capture_prompt + "cap.txt\n"));
    captured_from = s->screen().size();
    stream = std::make_unique<paced_stream>(far);
    // Well into the stream before anything else happens.
    ASSERT_TRUE(s->wait_until(
        [&] {
          stream->pump();
          return s->screen().size() >= captured_from + 100;
        },
        10000, 2));
  }
  // Waits for the end with the stream still running; the exit status, or -1.
  int wait_exit_streaming() {
    auto end = steady_clock::now() + std::chrono::seconds(10);
    int status;
    while ((status = s->wait_exit(0)) < 0 && steady_clock::now() < end) stream->pump();
    return status;
  }
  std::string shown_since_capture() {
    return test_support::without_closing_line_end(s->screen().substr(captured_from));
  }

  std::string device_found;
  size_t captured_from = 0;
  std::unique_ptr<paced_stream> stream;
};

class a_signal_during_a_capture : public capture_of_a_stream,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(a_signal_during_a_capture, ends_it_in_order_with_every_byte_shown_captured) {
  const int sig = GetParam();
  s->signal(sig);
  EXPECT_EQ(wait_exit_streaming(), 128 + sig);
  EXPECT_TRUE(test_support::same_settings(s->console_settings(), s->console_at_start()));
  EXPECT_EQ(test_support::stty_settings(pair.device()), device_found);
  const std::string shown = shown_since_capture();
  EXPECT_EQ(shown, stream->sent().substr(0, shown.size()));
  EXPECT_EQ(slurp(dir / "cap.txt"), shown);
}

std::string signal_name(const ::testing::TestParamInfo<int>& info) {
  if (info.param >= SIGRTMIN) return "SIGRTMIN_plus_" + std::to_string(info.param - SIGRTMIN);
  return std::string("SIG") + sigabbrev_np(info.param);
}

INSTANTIATE_TEST_SUITE_P(every_signal_that_would_end_it, a_signal_during_a_capture,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE,
                                           SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF,
                                           SIGIO, SIGPWR, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX),
                         signal_name);

// SIGXFSZ only says that a write went past the file size limit; that write
// fails, and the program goes on.
TEST_F(capture_of_a_stream, a_size_limit_signal_is_ignored) {
  s->signal(SIGXFSZ);
  s->type("!");  // goes out once the stream pauses, which it does now
  EXPECT_EQ(test_support::read_for(far, 1, 5000), "!");
  s->signal(SIGTERM);
  EXPECT_EQ(s->wait_exit(), 128 + SIGTERM);
  EXPECT_EQ(slurp(dir / "cap.txt"), shown_since_capture());
}

}  // namespace

namespace {

// The CPU serterm has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  long utime = 0, stime = 0;
  // After the command: state, then 10 fields up to utime and stime.
  if (sscanf(stat.c_str() + end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
             &stime) != 2) {
    return -1;
  }
  return utime + stime;
}

// A console that always has keys (stdin from `yes`, or /dev/zero): the
// keyboard queue fills, and neither that nor the always-ready console keeps
// a stop request out or a core busy.
TEST(a_console_always_ready, costs_little_and_a_stop_request_still_ends_it_in_order) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    test_support::socat_pair pair;
    int far = pair.open_far();
    ASSERT_GE(far, 0);
    const std::string found = test_support::stty_settings(pair.device());
    test_support::child_process serterm({SERTERM_BINARY, pair.device()}, [] {
      int zero = open("/dev/zero", O_RDONLY);
      int null = open("/dev/null", O_WRONLY);
      if (zero < 0 || null < 0) _exit(126);
      dup2(zero, 0);
      dup2(null, 1);
      dup2(null, 2);
    });
    ASSERT_EQ(test_support::read_for(far, 1, 5000).size(), 1u) << "no key went out";
    usleep(300000);  // the queue is full by now
    long before = cpu_ticks(serterm.pid());
    usleep(1000000);
    long used = cpu_ticks(serterm.pid()) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "ticks in a second";
    serterm.signal(sig);
    EXPECT_EQ(serterm.wait(std::chrono::seconds(2)), 128 + sig) << strsignal(sig);
    EXPECT_EQ(test_support::stty_settings(pair.device()), found);
    close(far);
  }
}

}  // namespace
