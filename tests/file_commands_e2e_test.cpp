// Capture (Up arrow) and paced send (Down arrow), end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/paced_stream.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
namespace keys = test_support::keys;
using std::chrono::steady_clock;
using test_support::read_for;
using test_support::slurp;
using test_support::spit;
using test_support::write_all;

const std::string capture_prompt = "Acsii Dump.  Filename: ";
const std::string send_prompt = "Binary Load.  Filename: ";

// serterm on one end of a pty pair, run in a scratch directory; the test is the far end.
class file_commands : public test_support::device_fixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
  // Nothing arrives at the far end for a while.
  void expect_line_silent() { EXPECT_EQ(read_for(far, 1, 300), ""); }
};

TEST_F(file_commands, capture_holds_exactly_what_came_including_while_the_name_was_typed) {
  s->type(keys::up);
  ASSERT_TRUE(s->wait_for(capture_prompt));
  write_all(far, "early ");  // waits in the ring while the name is typed
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  s->type("cap.txt\r");
  ASSERT_TRUE(s->wait_for("early "));
  const std::string awkward("\x00\x1a\xff\r\nend", 8);
  write_all(far, awkward);
  ASSERT_TRUE(s->wait_for("end"));
  s->settle(100);
  s->type(keys::esc);
  write_all(far, "after");
  ASSERT_TRUE(s->wait_for("after"));
  EXPECT_EQ(slurp(dir / "cap.txt"), "early " + awkward);
  // The prompt and the name on one line, what follows right on the next.
  EXPECT_NE(s->screen().find(capture_prompt + "cap.txt\nearly "), std::string::npos);
  expect_line_silent();  // neither the arrow, the name nor Esc went out

  // Again under the same name: the earlier capture is emptied.
  s->type(keys::up + "cap.txt\r");
  ASSERT_TRUE(s->wait_for(capture_prompt + "cap.txt\n"));
  write_all(far, "second");
  ASSERT_TRUE(s->wait_for("second"));
  s->settle(100);
  s->type(keys::esc);
  s->settle(100);
  EXPECT_EQ(slurp(dir / "cap.txt"), "second");
  quit();
}

TEST_F(file_commands, arrows_do_nothing_while_a_capture_runs) {
  s->type(keys::up + "c\r");
  ASSERT_TRUE(s->wait_for(capture_prompt + "c\n"));
  s->type(keys::up + keys::down);
  s->settle(200);
  EXPECT_EQ(s->screen().find(send_prompt), std::string::npos);
  EXPECT_EQ(s->screen().rfind(capture_prompt), s->screen().find(capture_prompt));
  expect_line_silent();
  quit();
}

struct name_case {
  const char* what;
  std::string typed;  // after the arrow
  std::string shown;  // after the prompt
};

TEST_F(file_commands, names_that_cannot_be_opened_or_read) {
  fs::create_directory(dir / "sub");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string long_name(100, 'n');
  const name_case cases[] = {
      {"missing directory", keys::up + "nodir/x.txt\r", "nodir/x.txt\nCannot find nodir/x.txt.\n"},
      {"missing file to send", keys::down + "absent\r", "absent\nCannot find absent.\n"},
      {"a directory to send", keys::down + "sub\r", "sub\nCannot find sub.\n"},
      {"a FIFO nobody reads, to capture into", keys::up + "fifo\r", "fifo\nCannot find fifo.\n"},
      {"a FIFO nobody writes, to send", keys::down + "fifo\r", "fifo\nCannot find fifo.\n"},
      {"the console itself, to send", keys::down + "/dev/tty\r",
       "/dev/tty\nCannot find /dev/tty.\n"},
      {"an empty name", keys::up + "\r", "\nCannot find .\n"},
      {"end of input", keys::down + "\x04", "\nCannot find .\n"},
      {"a name too long, refused whole", keys::up + long_name + "\r",
       long_name + "\nCannot find " + long_name + ".\n"},
      {"Backspace edits the name",
       keys::down + "abx\x7f"
                    "c\r",
       "abx\b \bc\nCannot find abc.\n"},
      {"Ctrl+C cancels", keys::up + "zz\x03", "zz\n"},
  };
  for (const name_case& c : cases) {
    size_t before = s->screen().size();
    s->type(c.typed);
    s->type("#");  // typed after the prompt: must reach the line, not the name
    EXPECT_EQ(read_for(far, 1, 5000), "#") << c.what;
    s->settle(100);
    const std::string shown = s->screen().substr(before);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << c.what << ": " << shown;
  }
  EXPECT_FALSE(fs::exists(dir / "zz"));
  quit();
}

TEST_F(file_commands, a_fifo_with_someone_at_the_other_end_is_a_file_like_any_other) {
  ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
  int reader = open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK);
  s->type(keys::up + "out\r");
  ASSERT_TRUE(s->wait_for(capture_prompt + "out\n"));
  write_all(far, "captured");
  EXPECT_EQ(read_for(reader, 8, 5000), "captured");
  close(reader);  // a capture nobody reads any more fails, and the program goes on
  write_all(far, "more");
  EXPECT_TRUE(s->wait_for("serterm: capture: Broken pipe\n")) << s->screen();
  s->type(keys::esc);

  // Bytes already waiting in the FIFO, the first of them too, go out.
  ASSERT_EQ(mkfifo((dir / "in").c_str(), 0600), 0);
  int writer = open((dir / "in").c_str(), O_RDWR | O_NONBLOCK);
  write_all(writer, "sent");
  s->type(keys::down + "in\r");
  EXPECT_EQ(read_for(far, 4, 5000), "sent");
  close(writer);  // the end of the file, and of the send
  s->type("#");
  EXPECT_EQ(read_for(far, 1, 5000), "#");
  quit();
}

// The program does not look at write results on the capture file; the
// platform tells of the first failure, once.
TEST_F(file_commands, a_capture_that_cannot_be_written_is_told_of_once) {
  struct {
    const char* name;
    rlim_t size_limit;
    std::string notice;
  } cases[] = {
      {"/dev/full", RLIM_INFINITY, "serterm: capture: No space left on device\n"},
      {"big.txt", 100, "serterm: capture: File too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rlimit limit{c.size_limit, c.size_limit};
    ASSERT_EQ(prlimit(s->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    size_t before = s->screen().size();
    s->type(keys::up + c.name + "\r");
    ASSERT_TRUE(s->wait_for(capture_prompt + c.name + "\n"));
    // The screen, and how often the notice is on it: it may come in the
    // middle of what the line brings, on a line of its own.
    size_t told = 0;
    auto shown = [&] {
      std::string text = s->screen().substr(before);
      told = 0;
      for (size_t at; (at = text.find(c.notice)) != std::string::npos; ++told) {
        bool fresh_line = at >= 2 && text.compare(at - 2, 2, "\r\n") == 0;
        text.erase(fresh_line ? at - 2 : at, c.notice.size() + (fresh_line ? 2 : 0));
      }
      return text;
    };
    std::string all;
    for (char block : {'1', '2', '3'}) {  // each put to the file as the line falls quiet
      all += std::string(150, block);
      write_all(far, std::string(150, block));
      ASSERT_TRUE(s->wait_until([&] { return shown().find(all) != std::string::npos; }));
    }
    s->settle(200);
    s->type(keys::esc);
    shown();
    EXPECT_EQ(told, 1u) << s->screen().substr(before);
    if (c.size_limit != RLIM_INFINITY) {
      EXPECT_EQ(slurp(dir / c.name), all.substr(0, 100));
    }
  }
  s->type("#");  // the program went on
  EXPECT_EQ(read_for(far, 1, 5000), "#");
  quit();
}

// A stream that never pauses never lets a drain end; what it brings reaches
// the capture file all the same, so that a power cut loses little.
TEST_F(file_commands, an_unbroken_stream_reaches_the_capture_file_while_it_runs) {
  s->type(keys::up + "cap.txt\r");
  ASSERT_TRUE(s->wait_for(capture_prompt + "cap.txt\n"));
  const size_t from = s->screen().size();
  test_support::paced_stream stream(far);
  // Waits with the stream kept going.
  auto streaming_until = [&](const std::function<bool()>& done, int timeout_ms) {
    return s->wait_until(
        [&] {
          stream.pump();
          return done();
        },
        timeout_ms, 2);
  };
  ASSERT_TRUE(streaming_until([&] { return s->screen().size() >= from + 200; }, 10000));
  const size_t shown = s->screen().size() - from;
  EXPECT_TRUE(streaming_until([&] { return fs::file_size(dir / "cap.txt") >= shown; }, 500))
      << fs::file_size(dir / "cap.txt") << " of " << shown;
  EXPECT_EQ(slurp(dir / "cap.txt").substr(0, shown), s->screen().substr(from, shown));
  s->type(keys::esc);
  quit();
}

TEST_F(file_commands, send_paces_each_byte_to_a_silent_far_end) {
  const std::string bytes("\xff\x00\x41\xff\x01\x02\x03\x04\x05\xff", 10);
  spit(dir / "ten.bin", bytes);
  spit(dir / "empty.bin", "");
  s->type(keys::down + "empty.bin\r");
  ASSERT_TRUE(s->wait_for(send_prompt + "empty.bin\n"));
  expect_line_silent();

  s->type(keys::down + "ten.bin\r");
  std::string got;
  std::vector<steady_clock::time_point> at;
  std::vector<bool> next_there;  // the next byte had come already: this end read late
  while (got.size() < bytes.size()) {
    std::string b = read_for(far, 1, 5000);
    ASSERT_EQ(b.size(), 1u) << "after " << got.size();
    at.push_back(steady_clock::now());
    int queued = 0;
    next_there.push_back(ioctl(far, FIONREAD, &queued) == 0 && queued > 0);
    got += b;
  }
  EXPECT_EQ(got, bytes);
  // A full poll limit of quiet (1,024 polls of 20 us) and a character time
  // between bytes, 21.5 ms. A gap seen here is short only where this end
  // read late, or where the program made up for a wake-up that came late,
  // after a gap that long: so no more short gaps than long ones. The sum
  // is the pace's.
  int short_gaps = 0, long_gaps = 0;
  for (size_t i = 1; i < at.size(); ++i) {
    auto gap = at[i] - at[i - 1];
    if (gap < std::chrono::milliseconds(10) && !next_there[i - 1]) ++short_gaps;
    if (gap > std::chrono::milliseconds(32)) ++long_gaps;
  }
  EXPECT_LE(short_gaps, long_gaps);
  EXPECT_GE(at.back() - at.front(),
            9 * (std::chrono::microseconds(20480 + 1041)) - std::chrono::milliseconds(5));
  quit();
}

TEST_F(file_commands, send_shows_each_echo_before_the_next_byte_leaves) {
  const std::string program = "10 PRINT 42\r";
  spit(dir / "prog.bas", program);
  s->type(keys::down + "prog.bas\r");
  std::string got;
  while (got.size() < program.size()) {
    std::string b = read_for(far, 1, 5000);
    ASSERT_EQ(b.size(), 1u);
    // By the time a byte arrives, the echo of the one before is on the screen.
    ASSERT_TRUE(s->wait_for(send_prompt + "prog.bas\n" + got, 0)) << "before byte " << got.size();
    got += b;
    write_all(far, b);
  }
  ASSERT_TRUE(s->wait_for(send_prompt + "prog.bas\n" + program));
  quit();
}

TEST_F(file_commands, ending_while_a_capture_runs_keeps_every_byte_drained) {
  for (int how : {0, SIGTERM}) {
    if (!s) SetUp();
    s->type(keys::up + "keep.txt\r");
    ASSERT_TRUE(s->wait_for(capture_prompt + "keep.txt\n"));
    std::string burst;
    for (int i = 0; i < 300; ++i) burst += static_cast<char>('a' + i % 26);
    write_all(far, burst);
    ASSERT_TRUE(s->wait_for(burst));
    if (how == 0) {
      quit();
    } else {
      s->signal(how);
      EXPECT_EQ(s->wait_exit(), 128 + how);
    }
    EXPECT_EQ(slurp(dir / "keep.txt"), burst) << how;
    TearDown();
  }
}

// A file whose other end stalls (a FIFO whose reader or writer stopped)
// holds up the program's capture or send, but never the machine: Ctrl+]
// still ends it at once, and nothing is lost when the other end goes on.
class stalled_fifo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0); }
  void TearDown() override {
    if (feeder.joinable()) feeder.join();
    s.reset();
    if (peer >= 0) close(peer);
    if (fifo >= 0) close(fifo);
  }
  // serterm on a fast socket line, the test the far end.
  void start() {
    s = std::make_unique<test_support::terminal_session>(
        std::vector<std::string>{"-b", "4000000", "socket://127.0.0.1:" + far.port()}, true,
        dir.path().string());
    peer = far.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(s->wait_ready());
  }
  // Starts a capture into the FIFO and has the far end send more than the
  // FIFO (64 KiB) and what is kept for it (64 KiB) hold, but not so much
  // more that the program's ring (16 KiB) would overflow while it waits.
  void capture_a_flood(int bytes = 145000) {
    fifo = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);  // and read by nobody, yet
    ASSERT_GE(fifo, 0);
    ASSERT_NO_FATAL_FAILURE(start());
    s->type(keys::up + "fifo\r");
    ASSERT_TRUE(s->wait_for(capture_prompt + "fifo\n"));
    for (int i = 0; i < bytes; ++i) flood += static_cast<char>('a' + i % 26);
    flood += "END.";
    feeder = std::thread([this] { write_all(peer, flood); });
    // 145 KB at 400 KB/s: the program has been waiting for the FIFO a while.
    // The console is read meanwhile, or the program would wait for it instead.
    s->wait_until([] { return false; }, 1000, 10);
  }
  void expect_ends_at_once() {
    auto start_at = steady_clock::now();
    s->type(keys::ctrl_bracket);
    EXPECT_EQ(s->wait_exit(3000), 0);
    EXPECT_LT(steady_clock::now() - start_at, std::chrono::milliseconds(2500));
    EXPECT_TRUE(test_support::same_settings(s->console_settings(), s->console_at_start()));
  }

  test_support::scratch_dir dir{"serterm-stall"};
  test_support::listener far;
  std::unique_ptr<test_support::terminal_session> s;
  int peer = -1, fifo = -1;
  std::string flood;
  std::thread feeder;
};

TEST_F(stalled_fifo, a_capture_whose_reader_stalls_loses_nothing_once_it_reads_again) {
  ASSERT_NO_FATAL_FAILURE(capture_a_flood());
  std::string read_back;
  char buffer[65536];
  for (auto end = steady_clock::now() + std::chrono::seconds(20);
       read_back.find("END.") == std::string::npos && steady_clock::now() < end;) {
    s->screen();  // a console that is read, or the program would wait for it instead
    pollfd p{fifo, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    ssize_t n = read(fifo, buffer, sizeof buffer);
    if (n > 0) read_back.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(read_back.size(), flood.size());
  EXPECT_TRUE(read_back == flood);
  ASSERT_TRUE(s->wait_for("END."));
  expect_ends_at_once();
}

TEST_F(stalled_fifo, ctrl_bracket_ends_it_while_the_capture_waits_for_its_reader) {
  ASSERT_NO_FATAL_FAILURE(capture_a_flood(300000));
  expect_ends_at_once();
}

TEST_F(stalled_fifo, a_send_whose_writer_stalls_waits_for_it_with_the_line_served) {
  int writer = open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_NO_FATAL_FAILURE(start());
  write_all(writer, "ab");
  s->type(keys::down + "fifo\r");
  EXPECT_EQ(read_for(peer, 2, 5000), "ab");
  write_all(peer, "while it waits");  // into the ring, shown once the send goes on
  EXPECT_EQ(read_for(peer, 1, 500), "");
  write_all(writer, "cd");
  close(writer);
  EXPECT_EQ(read_for(peer, 2, 5000), "cd");
  EXPECT_TRUE(s->wait_for("while it waits"));

  writer = open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  write_all(writer, "e");
  s->type(keys::down + "fifo\r");
  EXPECT_EQ(read_for(peer, 1, 5000), "e");
  expect_ends_at_once();
  close(writer);
}

}  // namespace

namespace {

// A BASIC interpreter as the far end: it echoes what it is sent, line by line.
TEST(file_commands_with_basic, a_program_sent_and_run_shows_on_the_screen_and_in_a_capture) {
  test_support::socat_pair basic("EXEC:bwbasic,pty,stderr,setsid,sane");
  test_support::scratch_dir dir("serterm-basic");
  spit(dir / "prog.bas", "10 PRINT 6*7\r20 END\r");
  test_support::terminal_session s({basic.device()}, true, dir.path().string());
  ASSERT_TRUE(s.wait_ready());

  s.type(keys::down + "prog.bas\r");
  ASSERT_TRUE(s.wait_for("20 END", 20000));
  s.type(keys::up + "run.txt\r");
  ASSERT_TRUE(s.wait_for(capture_prompt + "run.txt\n"));
  s.type("RUN\r");
  ASSERT_TRUE(s.wait_for(" 42\r\n", 20000)) << s.screen();
  s.settle(300);
  s.type(keys::left);
  EXPECT_EQ(s.wait_exit(), 0);
  std::string captured = slurp(dir / "run.txt");
  EXPECT_NE(captured.find("RUN\r\n 42\r\n"), std::string::npos) << captured;
  // The program went in whole, each line echoed before the next was sent.
  EXPECT_NE(s.screen().find("10 PRINT 6*7\r\n"), std::string::npos) << s.screen();
}

}  // namespace
