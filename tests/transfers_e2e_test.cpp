// File protocols through lrzsz: a file sent and received byte for byte
// with sz and rz at the far end of a device, the line given back after,
// and what happens when lrzsz is missing, is killed, or the line goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/deadline.h"
#include "tests/support/fd_io.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/ser2net.h"
#include "tests/support/socat_pair.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
namespace keys = test_support::keys;
using namespace std::chrono_literals;
using test_support::read_for;
using test_support::slurp;
using test_support::spit;
using test_support::terminal_session;

using test_support::random_bytes;

bool lrzsz_installed() {
  return access("/usr/bin/sz", X_OK) == 0 && access("/usr/bin/rz", X_OK) == 0;
}

// serterm on a device at 115200 in one scratch directory; at the far end
// of the socat pair either a pty the test holds, or one of lrzsz's
// programs run by socat in another directory, on pipes, as a program on a
// port server would be.
class transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lrzsz_installed()) GTEST_SKIP() << "lrzsz is not installed (tools/install-deps test)";
  }
  void TearDown() override {
    s.reset();
    pair.reset();
    if (far >= 0) close(far);
  }
  // With `far_command`, that runs at the far end; else the test is the far end.
  void start(const std::string& far_command = "", std::vector<std::string> args = {}) {
    pair = std::make_unique<test_support::socat_pair>(
        far_command.empty()
            ? ""
            : "SYSTEM:cd " + far_dir.path().string() + " && " + far_command + " 2>/dev/null");
    args.insert(args.begin(), {"-q", "-b", "115200"});
    args.push_back(pair->device());
    s = std::make_unique<terminal_session>(args, true, near_dir.path().string());
    ASSERT_TRUE(s->wait_ready());
    if (far_command.empty()) {
      far = pair->open_far();
      ASSERT_GE(far, 0);
    }
  }
  void expect_line_is_the_programs_again() {
    ASSERT_GE(far, 0);
    test_support::write_all(far, "after");
    EXPECT_TRUE(s->wait_for("after"));
    s->type("k");
    EXPECT_EQ(read_for(far, 1, 3000), "k");
  }
  // Ctrl+T and `key`, the console's prompt answered with `name`, and the
  // transfer's end waited for: the notice that says it is done.
  void send_and_wait(const std::string& key, const std::string& what, const std::string& name) {
    s->type(keys::ctrl_t + key);
    ASSERT_TRUE(s->wait_for(what + (what == "XMODEM send" ? ", file: " : ", files: ")));
    s->type(name + "\r");
    ASSERT_TRUE(s->wait_for(what + ": done; the line is the program's again\n", 60000))
        << s->screen();
  }
  void quit() {
    s->type(keys::ctrl_bracket);
    EXPECT_EQ(s->wait_exit(), 0);
  }

  test_support::scratch_dir near_dir{"serterm-near"}, far_dir{"serterm-far"};
  std::unique_ptr<test_support::socat_pair> pair;
  int far = -1;
  std::unique_ptr<terminal_session> s;
};

TEST_F(transfers, zmodem_sends_a_file_byte_for_byte) {
  const std::string file = random_bytes(100 * 1024);
  spit(near_dir / "out.bin", file);
  ASSERT_NO_FATAL_FAILURE(start("rz --overwrite"));
  ASSERT_NO_FATAL_FAILURE(send_and_wait("z", "ZMODEM send", "out.bin"));
  EXPECT_TRUE(test_support::eventually([&] { return slurp(far_dir / "out.bin") == file; }));
  quit();
}

TEST_F(transfers, zmodem_receives_a_file_byte_for_byte_into_the_current_directory) {
  const std::string file = random_bytes(100 * 1024);
  spit(far_dir / "in.bin", file);
  ASSERT_NO_FATAL_FAILURE(start("sz in.bin"));
  s->type(keys::ctrl_t + "Z");
  ASSERT_TRUE(s->wait_for("ZMODEM receive: done; the line is the program's again\n", 60000))
      << s->screen();
  EXPECT_TRUE(slurp(near_dir / "in.bin") == file);
  quit();
}

// A far end that starts sz, with nobody typing Ctrl+T Z: its request
// starts rz, which is handed the request's first bytes.
TEST_F(transfers, a_far_end_that_sends_starts_the_receive_by_itself) {
  const std::string file = random_bytes(50 * 1024);
  spit(far_dir / "in.bin", file);
  // The far end's shell prompt first, as a user would see it.
  ASSERT_NO_FATAL_FAILURE(start("sleep 0.5; printf '$ '; sz in.bin", {"--zmodem-auto"}));
  ASSERT_TRUE(
      s->wait_for("serterm: ZMODEM receive: rz runs, as the far end asked; Ctrl+C cancels\n"))
      << s->screen();
  ASSERT_TRUE(s->wait_for("ZMODEM receive: done; the line is the program's again\n", 60000))
      << s->screen();
  EXPECT_TRUE(slurp(near_dir / "in.bin") == file);
  EXPECT_EQ(s->screen().find("rz runs"), s->screen().rfind("rz runs"));
  quit();
}

// Without --zmodem-auto, and with --no-zmodem-auto over it (as over a
// profile's), the request is the program's bytes, as it always was.
class transfers_left_to_the_program
    : public transfers,
      public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(transfers_left_to_the_program, a_far_ends_request_is_shown_as_any_bytes) {
  spit(far_dir / "in.bin", "x");
  ASSERT_NO_FATAL_FAILURE(start("sleep 0.5; sz in.bin", GetParam()));
  ASSERT_TRUE(s->wait_for("B00", 10000)) << s->screen();  // shown as the program shows it
  s->settle(500);
  EXPECT_EQ(s->screen().find("rz runs"), std::string::npos) << s->screen();
  EXPECT_FALSE(fs::exists(near_dir / "in.bin"));
  quit();
}

INSTANTIATE_TEST_SUITE_P(zmodem_auto, transfers_left_to_the_program,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--zmodem-auto",
                                                                    "--no-zmodem-auto"}));

// The sender hangs up once every file is across, before the goodbye
// (`OO`) that rz waits for: the files are whole, and the notice says so.
TEST_F(transfers, a_receive_whose_files_all_arrived_says_so_though_the_far_end_then_hung_up) {
  const std::string file = random_bytes(20 * 1024);
  spit(far_dir / "in.bin", file);
  // sz's output with its last `OO` held back; then the far end goes.
  spit(far_dir / "hold_goodbye.pl",
       "$h = '';\n"
       "while (sysread(STDIN, $b, 4096)) { $b = $h . $b; $b =~ s/(O*)\\z//; $h = $1;"
       " syswrite(STDOUT, $b) }\n"
       "sleep 2;\n");
  ASSERT_NO_FATAL_FAILURE(start("sleep 0.5; sz in.bin | perl hold_goodbye.pl", {"--zmodem-auto"}));
  ASSERT_TRUE(s->wait_for("ZMODEM receive: rz runs"));
  ASSERT_TRUE(s->wait_for("the line is the program's again\n", 60000)) << s->screen();
  EXPECT_TRUE(slurp(near_dir / "in.bin") == file);
  EXPECT_TRUE(s->wait_for("ZMODEM receive: every file arrived whole; then rz "));
  EXPECT_TRUE(s->wait_for(" (the line was lost); the line is the program's again\n"));
  quit();
}

// A file the far end sends under a name already here never overwrites the
// one here: the new one comes in under a name of its own.
TEST_F(transfers, zmodem_receive_keeps_a_file_already_there) {
  const std::string file = random_bytes(10 * 1024), kept = "mine, not the far end's\n";
  spit(far_dir / "in.bin", file);
  spit(near_dir / "in.bin", kept);
  ASSERT_NO_FATAL_FAILURE(start("sz in.bin"));
  s->type(keys::ctrl_t + "Z");
  ASSERT_TRUE(s->wait_for("ZMODEM receive: done; the line is the program's again\n", 60000))
      << s->screen();
  EXPECT_EQ(slurp(near_dir / "in.bin"), kept);
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(near_dir.path())) {
    if (entry.path().filename() != "in.bin") others.push_back(entry.path().filename());
  }
  ASSERT_EQ(others.size(), 1u);
  EXPECT_TRUE(slurp(near_dir / others[0]) == file) << others[0];
  quit();
}

// Through a port server: the protocol's bytes, 0xFF among them, doubled
// and undoubled by Telnet on the way.
TEST_F(transfers, zmodem_sends_through_a_port_server) {
  if (!test_support::ser2net_server::installed()) GTEST_SKIP() << "ser2net is not installed";
  const std::string file = random_bytes(32 * 1024);
  spit(near_dir / "out.bin", file);
  pair = std::make_unique<test_support::socat_pair>("SYSTEM:cd " + far_dir.path().string() +
                                                    " && rz --overwrite 2>/dev/null");
  test_support::ser2net_server server(pair->device(), "115200n81");
  ASSERT_TRUE(server.up());
  s = std::make_unique<terminal_session>(
      std::vector<std::string>{"-q", "-b", "115200", "rfc2217://127.0.0.1:" + server.port()}, true,
      near_dir.path().string());
  ASSERT_TRUE(s->wait_ready());
  ASSERT_NO_FATAL_FAILURE(send_and_wait("z", "ZMODEM send", "out.bin"));
  EXPECT_TRUE(test_support::eventually([&] { return slurp(far_dir / "out.bin") == file; }));
  quit();
}

TEST_F(transfers, ymodem_and_xmodem_send_too) {
  const std::string file = random_bytes(3000);
  spit(near_dir / "y.bin", file);
  // A receiver started a moment after the sender, as a user types it on
  // the far end's shell: else the sender waits for its next call.
  ASSERT_NO_FATAL_FAILURE(start("sleep 1; rb --overwrite"));
  ASSERT_NO_FATAL_FAILURE(send_and_wait("y", "YMODEM send", "y.bin"));
  EXPECT_TRUE(test_support::eventually([&] { return slurp(far_dir / "y.bin") == file; }));
  quit();

  spit(near_dir / "x.bin", file);
  ASSERT_NO_FATAL_FAILURE(start("sleep 1; rx x.bin"));
  ASSERT_NO_FATAL_FAILURE(send_and_wait("x", "XMODEM send", "x.bin"));
  // XMODEM pads the last block of 128 bytes.
  std::string got;
  EXPECT_TRUE(test_support::eventually([&] {
    got = slurp(far_dir / "x.bin");
    return got.size() >= file.size();
  }));
  EXPECT_TRUE(got.substr(0, file.size()) == file);
  EXPECT_EQ(got.size() % 128, 0u);
  quit();
}

TEST_F(transfers, a_protocol_program_killed_gives_the_line_back_with_its_end_named) {
  spit(near_dir / "out.bin", random_bytes(1000));
  ASSERT_NO_FATAL_FAILURE(start());
  s->type(keys::ctrl_t + "z");  // the far end does not answer
  ASSERT_TRUE(s->wait_for("files: "));
  s->type("out.bin\r");
  ASSERT_TRUE(s->wait_for("ZMODEM send: sz runs; Ctrl+C cancels\n"));
  ASSERT_EQ(system(("pkill -KILL -P " + std::to_string(s->pid()) + " sz").c_str()), 0);
  EXPECT_TRUE(
      s->wait_for("ZMODEM send: sz was ended by signal 9; the line is the program's again\n"))
      << s->screen();
  read_for(far, 4096, 300);  // what sz sent before it was killed
  expect_line_is_the_programs_again();
  quit();
}

TEST_F(transfers, ctrl_c_cancels_a_transfer_and_the_console_asks_for_the_names_itself) {
  spit(near_dir / "out.bin", random_bytes(1000));
  ASSERT_NO_FATAL_FAILURE(start());
  s->type(keys::ctrl_t + "z");
  ASSERT_TRUE(s->wait_for("files: "));
  s->type("nothing\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x03");  // edited, then cancelled
  EXPECT_TRUE(s->wait_for(" (cancelled)\r\n"));
  EXPECT_EQ(read_for(far, 1, 300), "");  // none of it went out
  s->type(keys::ctrl_t + "z");
  ASSERT_TRUE(s->wait_for("files: "));
  s->type("out.bin\r");
  ASSERT_TRUE(s->wait_for("sz runs; Ctrl+C cancels\n"));
  s->type("\x03");
  // sz catches SIGINT once it has set up (and exits with a status of its
  // own, 128 and up), not before: either way the notice says which.
  const std::regex cancelled(
      "ZMODEM send: sz (was ended by signal 2|exited with status 1[2-9][0-9]); the line is the "
      "program's again\n");
  EXPECT_TRUE(s->wait_until([&] { return std::regex_search(s->screen(), cancelled); }))
      << s->screen();
  read_for(far, 4096, 300);  // what sz sent, its cancel too
  expect_line_is_the_programs_again();
  quit();
}

TEST_F(transfers, a_device_unplugged_during_a_transfer_ends_it_and_serterm_runs_on) {
  spit(near_dir / "out.bin", random_bytes(200 * 1024));
  ASSERT_NO_FATAL_FAILURE(start());
  s->type(keys::ctrl_t + "z");
  ASSERT_TRUE(s->wait_for("files: "));
  s->type("out.bin\r");
  ASSERT_TRUE(s->wait_for("sz runs"));
  usleep(500000);
  pair->stop();
  EXPECT_TRUE(s->wait_for("(the line was lost); the line is the program's again\n", 30000))
      << s->screen();
  EXPECT_EQ(s->wait_exit(0), -1) << "serterm ended";
  quit();
}

// Ctrl+] during a transfer ends serterm and the transfer: a protocol
// program that ignores SIGTERM is made to go, not left running.
TEST(transfers_ended, ctrl_bracket_during_a_transfer_ends_its_program_too) {
  test_support::scratch_dir dir("serterm-stub");
  const std::string pid_file = (dir / "pid").string();
  spit(dir / "sz", "#!/bin/sh\necho $$ > " + pid_file + "\ntrap '' TERM\nexec sleep 30\n");
  fs::permissions(dir / "sz", fs::perms::owner_all);
  test_support::socat_pair pair;
  const std::string path = dir.path().string() + ":" + getenv("PATH");
  terminal_session s({"-q", pair.device()}, true, dir.path().string(), -1,
                     [&] { setenv("PATH", path.c_str(), 1); });
  ASSERT_TRUE(s.wait_ready());
  s.type(keys::ctrl_t + "z");
  ASSERT_TRUE(s.wait_for("files: "));
  s.type("pid\r");
  ASSERT_TRUE(s.wait_for("sz runs; Ctrl+C cancels\n")) << s.screen();
  ASSERT_TRUE(test_support::eventually([&] { return slurp(pid_file).size() > 1; }, 5s));
  const pid_t stub = std::stoi(slurp(pid_file));
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  const bool gone = kill(stub, 0) != 0 && errno == ESRCH;
  EXPECT_TRUE(gone) << "sz runs on after serterm ended";
  if (!gone) kill(stub, SIGKILL);
}

// How a protocol program that did not do its work ended is told, and the
// line is the program's again: one that ends with a status of its own, and
// one that is there but cannot be run (its interpreter is missing), told by
// the exec's own error, whose child of serterm ends at once rather than run
// on as a second serterm.
TEST(transfers_ended, a_program_that_fails_or_cannot_be_run_is_told_and_the_line_comes_back) {
  const struct {
    std::string script, said;
  } cases[] = {
      {"#!/bin/sh\nexit 3\n",
       "ZMODEM send: sz exited with status 3; the line is the program's again\n"},
      {"#!/nonexistent/sh\n", "ZMODEM send: sz cannot be started: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    test_support::scratch_dir dir("serterm-stub");
    spit(dir / "sz", c.script);
    fs::permissions(dir / "sz", fs::perms::owner_all);
    test_support::socat_pair pair;
    int far = pair.open_far();
    ASSERT_GE(far, 0);
    // sz only where the stub is: nothing else of that name to fall back on.
    const std::string path = dir.path().string();
    terminal_session s({"-q", pair.device()}, true, path, -1,
                       [&] { setenv("PATH", path.c_str(), 1); });
    ASSERT_TRUE(s.wait_ready());
    s.type(keys::ctrl_t + "z");
    ASSERT_TRUE(s.wait_for("files: "));
    s.type("f\r");
    EXPECT_TRUE(s.wait_for(c.said)) << s.screen();
    s.type("k");
    EXPECT_EQ(read_for(far, 16, 1000), "k") << c.said;
    s.type(keys::ctrl_bracket);
    EXPECT_EQ(s.wait_exit(), 0);
    close(far);
  }
}

// A receive that comes faster than the protocol program reads: its pipe
// and the box's buffer fill (64 KiB each), the box takes no more from the
// line meanwhile, and once the program reads, every byte reaches it.
TEST(transfers_ended, a_receive_faster_than_the_program_reads_loses_nothing) {
  test_support::scratch_dir dir("serterm-stub");
  const std::string sent = random_bytes(300 * 1024);
  // An rz that reads nothing for a second, then all that was sent.
  spit(dir / "rz",
       "#!/bin/sh\nsleep 1\nexec head -c " + std::to_string(sent.size()) + " > received\n");
  fs::permissions(dir / "rz", fs::perms::owner_all);
  test_support::socat_pair pair;
  int far = pair.open_far();
  ASSERT_GE(far, 0);
  const std::string path = dir.path().string() + ":" + getenv("PATH");
  terminal_session s({"-q", "-b", "3000000", pair.device()}, true, dir.path().string(), -1,
                     [&] { setenv("PATH", path.c_str(), 1); });
  ASSERT_TRUE(s.wait_ready());
  s.type(keys::ctrl_t + "Z");
  ASSERT_TRUE(s.wait_for("rz runs; Ctrl+C cancels\n")) << s.screen();
  size_t written = 0;  // as the line takes it: a box that takes no more stalls it
  for (auto end = std::chrono::steady_clock::now() + 20s;
       written < sent.size() && std::chrono::steady_clock::now() < end;) {
    pollfd p{far, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = write(far, sent.data() + written, sent.size() - written);
    if (n > 0) written += static_cast<size_t>(n);
  }
  ASSERT_EQ(written, sent.size()) << "the line stalled";
  EXPECT_TRUE(s.wait_for("ZMODEM receive: done; the line is the program's again\n", 30000))
      << s.screen();
  EXPECT_TRUE(slurp(dir / "received") == sent)
      << slurp(dir / "received").size() << " of " << sent.size();
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  close(far);
}

TEST(transfers_without_lrzsz, say_which_package_to_install_and_change_nothing) {
  test_support::socat_pair pair;
  int far = pair.open_far();
  // No lrzsz on this PATH.
  terminal_session s({"-q", pair.device()}, true, "", -1,
                     [] { setenv("PATH", "/nonexistent", 1); });
  ASSERT_TRUE(s.wait_ready());
  s.type(keys::ctrl_t + "z" + keys::ctrl_t + "Z");
  EXPECT_TRUE(s.wait_for(
      "serterm: ZMODEM: sz is not installed (it is in lrzsz: sudo apt-get install lrzsz)\n"));
  EXPECT_TRUE(s.wait_for(
      "serterm: ZMODEM: rz is not installed (it is in lrzsz: sudo apt-get install lrzsz)\n"));
  s.type("k");
  EXPECT_EQ(read_for(far, 1, 3000), "k");
  s.type(keys::ctrl_bracket);
  EXPECT_EQ(s.wait_exit(), 0);
  close(far);
}

}  // namespace
