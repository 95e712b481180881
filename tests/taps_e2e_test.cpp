// The taps and the scripts: a log that keeps what came across runs, a trace
// that holds its grammar, a late answer that still reaches a pipe, and -x
// on a line that talks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/device_fixture.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/socat_pair.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
namespace keys = test_support::keys;
using namespace std::chrono_literals;
using namespace std::string_literals;
using std::chrono::steady_clock;
using test_support::read_for;
using test_support::slurp;
using test_support::terminal_session;
using test_support::write_all;

class taps : public ::testing::Test {
 protected:
  test_support::scratch_dir dir{"serterm-taps"};
};

TEST_F(taps, the_log_keeps_every_byte_received_across_runs) {
  const std::string all = test_support::all_byte_values();
  const std::string log = (dir / "line.log").string();
  const std::string runs[] = {all, "second run\r\n"};
  for (const std::string& sent : runs) {
    test_support::pty_far_end far_end;
    ASSERT_TRUE(far_end.start({"-q", "--log", log}));
    terminal_session& s = *far_end.s;
    write_all(far_end.far, sent);
    ASSERT_TRUE(s.wait_for(sent.substr(sent.size() - 4)));
    s.type(keys::ctrl_bracket);
    EXPECT_EQ(s.wait_exit(), 0);
  }
  EXPECT_TRUE(slurp(log) == all + "second run\r\n") << slurp(log).size();
}

TEST_F(taps, a_stamped_log_starts_each_line_with_the_time_of_day_and_the_capture_does_not) {
  test_support::pty_far_end far_end;
  const std::string log = (far_end.dir / "line.log").string();
  ASSERT_TRUE(far_end.start({"-q", "-t", "--log", log}));
  terminal_session& s = *far_end.s;
  const int far = far_end.far;
  s.type(keys::up + "cap\r");
  ASSERT_TRUE(s.wait_until([&] { return fs::exists(far_end.dir / "cap"); }));
  write_all(far, "one\ntwo\n");
  ASSERT_TRUE(s.wait_for("two\n"));
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_TRUE(std::regex_match(
      slurp(log), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d one\n\d\d:\d\d:\d\d\.\d\d\d two\n)")))
      << slurp(log);
  EXPECT_EQ(slurp(far_end.dir / "cap"), "one\ntwo\n");
}

// The log from the menu, with no --log: each start a file named by the line
// and the time in --log-directory, each start and stop one notice naming
// it; what comes while it is stopped is in none of them; a directory that
// is not there is said.
TEST_F(taps, the_menu_starts_and_stops_a_log_named_by_the_line_and_the_time) {
  test_support::pty_far_end far_end;
  ASSERT_TRUE(far_end.start({"-q", "--log-directory", "logs"}));
  terminal_session& s = *far_end.s;
  // A directory that is not there: said, and nothing starts.
  s.type(keys::ctrl_t + "l");
  ASSERT_TRUE(s.wait_for(": No such file or directory (the log file)\n")) << s.screen();
  EXPECT_NE(s.screen().find("serterm: log not started: logs/serterm_"), std::string::npos);
  fs::create_directory(far_end.dir / "logs");
  const std::regex started(
      R"(serterm: log started: logs/(serterm_[A-Za-z0-9._-]+_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.log)\n)");
  std::vector<std::string> names;
  for (const char* sent : {"one\r\n", "two\r\n"}) {
    const size_t before = s.screen().size();
    s.type(keys::ctrl_t + "l");
    std::string name;
    ASSERT_TRUE(s.wait_until([&] {
      const std::string tail = s.screen().substr(before);
      std::smatch m;
      if (std::regex_search(tail, m, started)) name = m[1];
      return !name.empty();
    })) << s.screen();
    names.push_back(name);
    write_all(far_end.far, sent);
    ASSERT_TRUE(s.wait_until([&] { return s.screen().find(sent, before) != std::string::npos; }));
    s.type(keys::ctrl_t + "l");
    ASSERT_TRUE(s.wait_for("serterm: log stopped: logs/" + names.back() + "\n"));
    write_all(far_end.far, "unlogged\r\n");
    ASSERT_TRUE(
        s.wait_until([&] { return s.screen().find("unlogged", before) != std::string::npos; }));
  }
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  const std::string line_part = fs::path(far_end.pair.device()).filename().string();
  for (const std::string& name : names) {
    EXPECT_NE(name.find("_" + line_part + "_"), std::string::npos) << name;
  }
  // Two files, or one appended to when both starts fell in the same second.
  if (names[0] == names[1]) {
    EXPECT_EQ(slurp(far_end.dir / "logs" / names[0]), "one\r\ntwo\r\n");
  } else {
    EXPECT_EQ(slurp(far_end.dir / "logs" / names[0]), "one\r\n");
    EXPECT_EQ(slurp(far_end.dir / "logs" / names[1]), "two\r\n");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(far_end.dir / "logs"), fs::directory_iterator()),
            names[0] == names[1] ? 1 : 2);
}

// With --log, the menu stops that file and starts it again, appended to;
// stripped, stamped in the run's format from the first line on.
TEST_F(taps, the_menu_stops_and_restarts_the_log_file_stripped_and_stamped_in_the_format) {
  test_support::pty_far_end far_end;
  ASSERT_TRUE(far_end.start(
      {"-q", "-t", "--timestamp-format", "epoch", "--log-strip", "--log", "line.log"}));
  terminal_session& s = *far_end.s;
  write_all(far_end.far, "\x1b[1;31mone\x1b[0m\x07\n");
  ASSERT_TRUE(s.wait_for("\x1b[0m\x07\n"));
  s.type(keys::ctrl_t + "l");
  ASSERT_TRUE(s.wait_for("serterm: log stopped: line.log\n"));
  write_all(far_end.far, "gap\n");
  ASSERT_TRUE(s.wait_for("gap\n"));
  s.type(keys::ctrl_t + "l");
  ASSERT_TRUE(s.wait_for("serterm: log started: line.log\n"));
  write_all(far_end.far, "\x1b]0;title\x07two\n");
  ASSERT_TRUE(s.wait_for("two\n"));
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  const std::string log = slurp(far_end.dir / "line.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{10}\.\d{6} one\n\d{10}\.\d{6} two\n)")))
      << log;
  // The screen is stamped alike, and shows the far end's bytes as they came.
  EXPECT_TRUE(std::regex_search(s.screen(), std::regex(R"(\d{10}\.\d{6} \x1b\[1;31mone)")))
      << s.screen();
}

// The log is the file's while serterm runs, not only once it ends; a log
// that cannot be written is told of once, however much more comes.
TEST_F(taps, the_log_reaches_its_file_while_serterm_runs_and_a_failed_write_is_told_once) {
  {
    test_support::socat_pair pair;
    int far = pair.open_far();
    const std::string log = (dir / "line.log").string();
    terminal_session s({"-q", "--log", log, pair.device()});
    ASSERT_TRUE(s.wait_ready());
    write_all(far, "one\n");
    EXPECT_TRUE(s.wait_until([&] { return slurp(log) == "one\n"; }, 5000)) << slurp(log);
    EXPECT_EQ(s.wait_exit(0), -1) << "ended";
    s.type(keys::ctrl_bracket);
    EXPECT_EQ(s.wait_exit(), 0);
    close(far);
  }
  test_support::socat_pair pair;
  int far = pair.open_far();
  terminal_session s({"-q", "--log", "/dev/full", pair.device()});
  ASSERT_TRUE(s.wait_ready());
  const std::string told = "serterm: log: No space left on device\n";
  for (const char* sent : {"a\n", "b\n", "c\n"}) {
    write_all(far, sent);
    ASSERT_TRUE(s.wait_for(sent)) << s.screen();
    s.settle(200);  // the flush that finds the disk full
  }
  const std::string& shown = s.screen();
  size_t first = shown.find(told);
  EXPECT_NE(first, std::string::npos) << shown;
  EXPECT_EQ(shown.find(told, first + 1), std::string::npos) << "told more than once: " << shown;
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  close(far);
}

// The grammar of the trace, line by line: a time, a mark and what the mark
// says.
const std::regex trace_line(
    R"(\d+\.\d{6} ([<>] ([0-9a-f]{2} ){0,15}[0-9a-f]{2} *  ".{1,16}"|! (parity|framing|overrun|break)(, (parity|framing|overrun|break))*|= .+|# .+))");

TEST_F(taps, the_trace_holds_its_grammar_through_errors_and_settings) {
  // A port server the test plays, which says a parity error came with a byte.
  test_support::listener server;
  const std::string trace = (dir / "line.trace").string();
  terminal_session s({"-q", "--trace", trace, "rfc2217://127.0.0.1:" + server.port()});
  int peer = server.accept_one();
  ASSERT_GE(peer, 0);
  write_all(peer, "\xff\xfd\x2c\xff\xfb\x00\xff\xfd\x00"s);  // DO COM-PORT-OPTION, BINARY
  ASSERT_TRUE(s.wait_ready());
  s.type("h");  // a key a pause: one a line
  read_for(peer, 64, 300);
  s.type("i");
  read_for(peer, 64, 300);
  // NOTIFY-LINESTATE parity (0x04), then the byte it marks, then more.
  write_all(peer,
            "ok\xff\xfa\x2c\x6a\x04\xff\xf0"
            "E!"s);
  ASSERT_TRUE(s.wait_for("okE!"));
  s.type(keys::ctrl_t + "d");  // the box holds DTR low
  usleep(100000);
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  close(peer);

  std::istringstream in(slurp(trace));
  std::vector<std::string> lines;
  double last_time = 0;
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_match(line, trace_line)) << "not of the grammar: " << line;
    const double time = std::stod(line.substr(0, line.find(' ')));
    EXPECT_GE(time, last_time) << "the time goes back: " << line;  // whatever its kind
    last_time = time;
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  auto has = [&](const std::string& what) {
    for (const std::string& l : lines) {
      if (l.rfind(what, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("= 9600 baud, 8N1"));
  EXPECT_TRUE(has("= DTR on, RTS on, OUT1 off, OUT2 on"));
  EXPECT_TRUE(has("> 68 "));
  EXPECT_TRUE(has("> 69 "));
  // What came at once shares a line, but for the byte with its error.
  EXPECT_TRUE(has("< 6f 6b "));
  EXPECT_TRUE(has("! parity"));
  EXPECT_TRUE(has("< 45 21 "));
  EXPECT_TRUE(has("= box: DTR held low"));
  EXPECT_TRUE(has("# end"));
}

// Keys from a pipe to a far end that echoes each at once: every echo is
// dated no earlier than its key, and the trace's times never run back.
TEST_F(taps, the_trace_dates_no_echo_before_its_key) {
  test_support::socat_pair pair("EXEC:cat");
  const std::string trace = (dir / "line.trace").string();
  test_support::spit(dir / "keys", "abcdefgh");
  test_support::child_process serterm(
      {SERTERM_BINARY, "-q", "-b", "115200", "--trace", trace, pair.device()}, [&] {
        int in = open((dir / "keys").c_str(), O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0) _exit(126);
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
      });
  ASSERT_EQ(serterm.wait(10s), 0);

  std::istringstream in(slurp(trace));
  double last = 0, key_at = -1;
  size_t echoes = 0;
  for (std::string line; std::getline(in, line);) {
    const double at = std::stod(line);
    EXPECT_GE(at, last) << "the time runs back: " << line;
    last = at;
    const char mark = line[line.find(' ') + 1];
    if (mark == '>') key_at = at;
    if (mark != '<') continue;
    ++echoes;
    EXPECT_GE(at, key_at) << "an echo before its key: " << line;
  }
  EXPECT_GE(echoes, 1u);
}

// A script's command with an answer slower than the program's quiet time:
// serterm listens until the line has been quiet a second before it ends.
TEST_F(taps, a_late_answer_still_reaches_a_pipe) {
  test_support::socat_pair pair;
  int far = pair.open_far();
  test_support::spit(dir / "keys", "version\r");
  test_support::child_process serterm({SERTERM_BINARY, pair.device()}, [&] {
    int in = open((dir / "keys").c_str(), O_RDONLY);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
  });
  EXPECT_EQ(read_for(far, 8, 5000), "version\r");
  usleep(300000);  // the board thinks
  write_all(far, "U-Boot 2024.01\r\n");
  EXPECT_EQ(serterm.wait(5s), 0);
  EXPECT_EQ(slurp(dir / "out"), "U-Boot 2024.01\r\n");
  close(far);
}

// Keys typed on a line that never answers keep -x from ending it: a key
// is traffic too; once they stop, it ends when the line has been quiet.
TEST_F(taps, exit_after_waits_while_keys_are_typed) {
  test_support::socat_pair pair;
  int far = pair.open_far();
  terminal_session s({"-q", "-x", "1000", pair.device()});
  ASSERT_TRUE(s.wait_ready());
  for (int i = 0; i < 10; ++i) {  // a key every 200 ms, for 2 s: twice the quiet time
    s.type("k");
    ASSERT_EQ(s.wait_exit(200), -1) << "ended while keys were typed";
  }
  EXPECT_EQ(s.wait_exit(5000), 0);
  EXPECT_EQ(read_for(far, 64, 500), std::string(10, 'k'));
  close(far);
}

TEST_F(taps, exit_after_waits_while_the_line_talks_and_ends_once_it_is_quiet) {
  test_support::socat_pair pair;
  int far = pair.open_far();
  test_support::child_process serterm({SERTERM_BINARY, "-x", "500", pair.device()}, [&] {
    int null = open("/dev/null", O_RDONLY);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || out < 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
  });
  usleep(200000);
  steady_clock::time_point last;
  for (int i = 0; i < 8; ++i) {  // a line that talks every 300 ms, for 2.4 s
    write_all(far, "tick\n");
    last = steady_clock::now();
    ASSERT_EQ(serterm.wait(300ms), -1) << "ended while the line talked";
  }
  EXPECT_EQ(serterm.wait(3s), 0);
  auto quiet = steady_clock::now() - last;
  EXPECT_GE(quiet, 450ms);
  EXPECT_LT(quiet, 1000ms);
  std::string out = slurp(dir / "out");
  EXPECT_EQ(out.size(), 8 * 5u) << out;
  close(far);
}

TEST_F(taps, the_trace_starts_with_the_wall_clock_time_of_its_start_the_version_and_the_line) {
  const std::string trace = (dir / "line.trace").string();
  const time_t before = time(nullptr);
  terminal_session s({"-q", "-b", "115200", "--trace", trace, "loop://"});
  ASSERT_TRUE(s.wait_ready());
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  const time_t after = time(nullptr);
  std::string first = slurp(trace).substr(0, slurp(trace).find('\n'));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      first, m,
      std::regex(
          R"(0\.000000 # start (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.\d{6} ([+-])(\d\d)(\d\d) \S+, )"
          R"(serterm \d+\.\d+\.\d+, line loop://, 115200 baud, 8N1)")))
      << first;
  tm when{};
  ASSERT_NE(strptime(m[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &when), nullptr);
  int offset = (std::stoi(m[3]) * 3600 + std::stoi(m[4]) * 60) * (m[2] == "-" ? -1 : 1);
  time_t started = timegm(&when) - offset;
  EXPECT_GE(started, before - 1);
  EXPECT_LE(started, after);
}

}  // namespace
