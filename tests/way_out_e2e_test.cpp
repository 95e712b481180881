// Ways out: Ctrl+] ends serterm at once whatever it is doing, a paste
// larger than the keyboard's queue is bounded, and a console that is a file
// ends the program once its keys are out and the line is quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
namespace keys = test_support::keys;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test_support::read_for;
using test_support::same_settings;
using test_support::slurp;
using test_support::socat_pair;
using test_support::terminal_session;
using test_support::write_all;

const std::string capture_prompt = "Acsii Dump.  Filename: cap.txt\n";

// serterm on a pty pair in a scratch directory, the test as the far end.
// Not quiet: the first line is on the screen, and nothing waits for the line.
class way_out : public test_support::device_fixture {
 protected:
  void SetUp() override { ASSERT_TRUE(far_end.start({})); }
  void TearDown() override {
    stop_stream();
    device_fixture::TearDown();
  }

  // The far end sends without a pause until stop_stream().
  void start_stream() {
    streaming = true;
    streamer = std::thread([this] {
      std::string chunk;
      for (int i = 0; i < 64; ++i) chunk += static_cast<char>('a' + i % 26);
      while (streaming) {
        if (write(far, chunk.data(), chunk.size()) < 0) poll(nullptr, 0, 1);
      }
    });
  }
  void stop_stream() {
    streaming = false;
    if (streamer.joinable()) streamer.join();
  }

  // Ctrl+] ends it within a second, with 0, the console as it was.
  void expect_ends_at_once() {
    auto start = steady_clock::now();
    s->type(keys::ctrl_bracket);
    EXPECT_EQ(s->wait_exit(3000), 0);
    EXPECT_LT(steady_clock::now() - start, 1s);
    EXPECT_TRUE(same_settings(s->console_settings(), s->console_at_start()));
  }

  std::atomic<bool> streaming{false};
  std::thread streamer;
};

TEST_F(way_out, ctrl_bracket_during_an_unbroken_stream_keeps_every_byte_shown_in_the_capture) {
  s->type(keys::up + "cap.txt\r");
  ASSERT_TRUE(s->wait_for(capture_prompt));
  start_stream();
  ASSERT_TRUE(s->wait_for("xyzabc"));
  // Well into the stream: some 300 ms of it at 9600 baud.
  const size_t from = s->screen().find(capture_prompt) + capture_prompt.size();
  ASSERT_TRUE(s->wait_until([&] { return s->screen().size() >= from + 288; }));
  expect_ends_at_once();
  stop_stream();
  std::string shown = test_support::without_closing_line_end(
      s->screen().substr(s->screen().find(capture_prompt) + capture_prompt.size()));
  std::string captured = slurp(dir / "cap.txt");
  EXPECT_GT(captured.size(), 64u);
  EXPECT_EQ(captured.size(), shown.size());
  EXPECT_TRUE(captured == shown);
}

TEST_F(way_out, ctrl_bracket_during_a_paced_send_sends_nothing_more) {
  test_support::spit(dir / "big.bin", std::string(4096, 's'));
  s->type(keys::down + "big.bin\r");
  ASSERT_EQ(read_for(far, 5, 5000), "sssss");  // under way
  expect_ends_at_once();
  std::string after = read_for(far, 4096, 300);
  EXPECT_LT(after.size(), 4096u - 5);
  EXPECT_EQ(read_for(far, 1, 200), "");  // and nothing once it has ended
}

TEST_F(way_out, ctrl_bracket_at_a_prompt_and_behind_a_queued_paste) {
  s->type(keys::up);
  ASSERT_TRUE(s->wait_for("Filename: "));
  s->type("half a na");
  ASSERT_TRUE(s->wait_for("half a na"));
  expect_ends_at_once();
  EXPECT_FALSE(fs::exists(dir / "half a na"));
  EXPECT_EQ(read_for(far, 1, 200), "");

  // Again, with 2,000 keys queued: they go out one per quiet line, 20 ms
  // apart, so the break would wait 40 s behind them if it were a key.
  s = std::make_unique<terminal_session>(std::vector<std::string>{pair.device()}, true,
                                         dir.path().string());
  ASSERT_TRUE(s->wait_ready());
  s->type(std::string(2000, 'k'));
  ASSERT_EQ(read_for(far, 3, 5000), "kkk");
  expect_ends_at_once();
  std::string sent = read_for(far, 2000, 300);
  EXPECT_LT(sent.size(), 1000u);
}

// A figure of /proc/PID/status in KiB: "VmHWM:" (the peak), "VmRSS:" (now).
long memory_kib(pid_t pid, const std::string& figure) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(figure, 0) == 0) return std::stol(line.substr(figure.size()));
  }
  return -1;
}

TEST_F(way_out, a_paste_larger_than_the_keyboard_queue_is_bounded_and_rings_once) {
  // Keys in order: a pattern the far end can check.
  std::string paste;
  for (int i = 0; i < 100000; ++i) paste += static_cast<char>('0' + i % 10);
  // What the paste costs, over what the program already had (a build with
  // sanitizers starts with far more).
  const long before = memory_kib(s->pid(), "VmHWM:");
  s->type(paste);
  std::string sent = read_for(far, 10, 5000);  // one key a quiet line: as many as have gone
  ASSERT_GE(sent.size(), 10u);
  ASSERT_EQ(sent, paste.substr(0, sent.size()));
  // 65,536 keys are queued, the rest dropped: a bell, and one notice.
  ASSERT_TRUE(s->wait_for("keyboard buffer is full", 10000));
  s->settle(300);
  std::string shown = s->screen();
  // The bell rings when keys begin to be dropped, not once a dropped key.
  auto bells = std::count(shown.begin(), shown.end(), '\a');
  EXPECT_GE(bells, 1);
  EXPECT_LT(bells, 100);
  size_t first = shown.find("keyboard buffer is full");
  EXPECT_EQ(shown.find("keyboard buffer is full", first + 1), std::string::npos);
  EXPECT_LT(memory_kib(s->pid(), "VmHWM:") - before, 12 * 1024);
  sent += read_for(far, 20, 2000);
  EXPECT_EQ(sent, paste.substr(0, sent.size()));  // still in order
  expect_ends_at_once();
}

// serterm with stdin and stdout on files, as in a script.
TEST(console_input, a_file_of_keys_goes_out_then_serterm_ends_once_the_line_is_quiet) {
  test_support::scratch_dir dir("serterm-keys");
  test_support::spit(dir / "keys", "version\r");
  socat_pair pair;
  int far = pair.open_far();
  ASSERT_GE(far, 0);
  test_support::child_process serterm({SERTERM_BINARY, pair.device()}, [&] {
    int in = open((dir / "keys").c_str(), O_RDONLY);
    int out = open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
  });
  // The far end answers each key at once, as a device's echo would.
  std::string got;
  for (auto end = steady_clock::now() + 5s; got.size() < 8 && steady_clock::now() < end;) {
    std::string part = read_for(far, 1, 100);
    got += part;
    write_all(far, part);
  }
  EXPECT_EQ(got, "version\r");
  int status = serterm.wait(5s);
  ASSERT_GE(status, 0) << "still running";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(dir / "log"), "version\r");
  close(far);
}

}  // namespace
