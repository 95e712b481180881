// Profiles of the config file: which setting wins, where the line comes
// from, and each mistake named with its file and line.
#include "platform/host/profiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using host::options;
using namespace std::string_literals;

// A config file of the test's own, and serterm's options for a command line.
class profiles : public ::testing::Test {
 protected:
  // Sets only the path. The file does not exist until a test calls write().
  void SetUp() override { path = (dir / "config").string(); }

  void write(const std::string& text) { test_support::spit(path, text); }

  // What serterm runs with for `args`: false, with `problem`, on a usage error.
  bool run_options(std::vector<std::string> args, options& out, std::string& problem) {
    // Builds a C-style argv: the program name first and a null pointer last, which argc does not
    // count. The pointers lead into the strings of `args`, so that vector must not change after
    // they are taken; as a by-value copy it lives until both calls below are done.
    args.insert(args.begin(), "serterm");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    // The command line is parsed first, then the profiles are applied to the same `out` with the
    // same argv. Any result other than `run` ends here as false, so `problem` is what the parser
    // left in it.
    if (host::parse_options(argc, argv.data(), out, problem) != host::parsed::run) return false;
    return host::apply_profiles(path, argc, argv.data(), out, problem);
  }
  // For command lines that must be refused. If one is accepted, the test fails and names the line
  // it would have run on.
  std::string problem_for(const std::vector<std::string>& args) {
    options out;
    std::string problem;
    EXPECT_FALSE(run_options(args, out, problem)) << "runs on " << out.line;
    return problem;
  }

  test_support::scratch_dir dir{"serterm-profiles"};
  std::string path;
};

// baud and echo are set in both sections with different values, so a result tells which section it
// came from. imap stands only in [default], and line and quiet-time only in [board].
const char* const board_and_default =
    "[default]\n"
    "baud = 1200\n"
    "echo = yes\n"
    "imap = crlf\n"
    "\n"
    "[board]\n"
    "line = loop://\n"
    "baud = 115200\n"
    "echo = off\n"
    "quiet-time = 5\n";

TEST_F(profiles, the_command_line_wins_over_the_profile_which_wins_over_default) {
  write(board_and_default);
  const struct {
    std::vector<std::string> args;
    std::string line;
    uint32_t baud;
    bool echo;
  } cases[] = {
      {{"board"}, "loop://", 115200, false},
      {{"-b", "300", "board"}, "loop://", 300, false},
      {{"board", "--baud=300", "-e"}, "loop://", 300, true},
      {{"/dev/ttyUSB0"}, "/dev/ttyUSB0", 1200, true},  // a line, not a profile: [default] only
      {{"-b", "300"}, "", 300, true},                  // no LINE: the built-in default line
  };
  // In the second case, for example, baud is 300 from the command line, echo is false from
  // [board], which overrides the yes of [default], and imap comes from [default] because nothing
  // else sets it.
  for (const auto& c : cases) {
    options out;
    std::string problem;
    ASSERT_TRUE(run_options(c.args, out, problem)) << c.args[0] << ": " << problem;
    EXPECT_EQ(out.line, c.line) << c.args[0];
    EXPECT_EQ(out.baud, c.baud) << c.args[0];
    EXPECT_EQ(out.echo, c.echo) << c.args[0];
    EXPECT_EQ(out.imap, 1u) << c.args[0];  // crlf, from [default] every time
  }
  options out;
  std::string problem;
  ASSERT_TRUE(run_options({"board"}, out, problem)) << problem;
  // 5,000,000 ns / 1,024 is 4,882.8, so the result must be rounded, not cut to 4,882.
  EXPECT_EQ(out.poll_time, std::chrono::nanoseconds(4883));  // 5 ms / 1,024, to the nanosecond
}

TEST_F(profiles, a_profile_gives_the_line_and_default_gives_it_without_a_line) {
  write(
      "[default]\n"
      "line = /dev/ttyUSB3\n"
      "[board]\n"
      "  line = socket://lab1:2000   ; indented, with a comment\n"
      "  baud = 57600\n");
  // With no argument the line comes from [default]. A profile's own line replaces it, also when
  // the name follows "--", and a line given on the command line beats both.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, "/dev/ttyUSB3"},
      {{"board"}, "socket://lab1:2000"},
      {{"-b", "300", "--", "board"}, "socket://lab1:2000"},
      {{"loop://"}, "loop://"},
  };
  for (const auto& c : cases) {
    options out;
    std::string problem;
    ASSERT_TRUE(run_options(c.args, out, problem)) << problem;
    EXPECT_EQ(out.line, c.line);
  }
  options out;
  std::string problem;
  ASSERT_TRUE(run_options({"board"}, out, problem)) << problem;
  // Indented keys belong to the section above them, and the comment after the semicolon is not
  // part of the line's value.
  EXPECT_EQ(out.baud, 57600u);
}

// Every section is checked, the profile of the run or not: these run
// without naming one.
// The sends' and sharers' keys, zmodem-auto, and a prompt's last space
// kept by its escape.
TEST_F(profiles, give_the_sends_and_the_socket_and_zmodem_auto) {
  write(
      "[board]\n"
      "line = loop://\n"
      "prompt = =>\\040\n"
      "prompt-timeout = 2500\n"
      "output-delay = 1.5\n"
      "output-line-delay = 30\n"
      "socket = unix:/tmp/board.sock\n"
      "exec = sz -vv 'a file'\n"
      "zmodem-auto = true\n");
  options out;
  std::string problem;
  ASSERT_TRUE(run_options({"board"}, out, problem)) << problem;
  EXPECT_EQ(out.prompt, "=> ");
  EXPECT_EQ(out.prompt_timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(out.output_delay, std::chrono::microseconds(1500));
  EXPECT_EQ(out.output_line_delay, std::chrono::milliseconds(30));
  EXPECT_EQ(out.socket_path, "/tmp/board.sock");
  EXPECT_EQ(out.exec, "sz -vv 'a file'");
  EXPECT_TRUE(out.zmodem_auto);
  EXPECT_FALSE(out.no_zmodem_auto);
  write("[board]\nline = loop://\nzmodem-auto = sometimes\n");
  EXPECT_EQ(problem_for({"board"}),
            path + ":3: zmodem-auto 'sometimes': not one of true, false, yes, no, on, off, 1, 0");
}

TEST_F(profiles, a_mistake_is_named_with_its_file_and_line) {
  const struct {
    std::string text, problem;
  } cases[] = {
      {"[board]\nline = loop://\nbauds = 9600\n", ":3: unknown key 'bauds'"},
      {"[board]\n\nbaud = 96OO\n", ":3: baud '96OO': not a rate from 50 to 4000000 baud"},
      {"[default]\nquiet-time = 0\n", ":2: quiet-time '0': not a time from 1 to 1000 ms"},
      {"[a]\necho = maybe\n", ":2: echo 'maybe': not one of true, false, yes, no, on, off, 1, 0"},
      {"[a]\nomap = crlf,nope\n", ":2: omap 'crlf,nope': no map 'nope'"},
      {"[a]\nkeys = vt100\n",
       ":2: keys 'vt100': not pc (the program's keys) or vt (sent as the terminal gives them)"},
      // What the command line does instead of running is no setting.
      {"[a]\nhelp = yes\n", ":2: unknown key 'help'"},
      {"[a]\nversion = 1\n", ":2: unknown key 'version'"},
      {"[a]\nlist = on\n", ":2: unknown key 'list'"},
      // Lines inih cannot read.
      {"[a]\nline = loop://\nbaud 9600\n", ":3: neither a [section] nor a key = value"},
      {"# serterm\n[board\nline = loop://\n", ":2: a [section] without its ']'"},
      {"baud = 9600\n[a]\n", ":1: key 'baud' is in no [section]"},
      {"[a]\nline = /dev/" + std::string(200, 'x') + "\n", ":2: a line longer than 198 characters"},
      // The first mistake, of either kind.
      {"[a]\nbaud 9600\nbauds = 9600\n", ":2: neither a [section] nor a key = value"},
      {"[a]\nbauds = 9600\nbaud 9600\n", ":2: unknown key 'bauds'"},
      // An indented line is a key of its own, not more of the value before.
      {"[a]\n  line = loop://\n  bauds = 9600\n", ":3: unknown key 'bauds'"},
      // A NUL would end the line unseen.
      {"[a]\nline = loop://\0junk\n"s, ":2: a NUL byte in the line"},
      {"[a]\nbaud = 11\0 5200\n"s, ":2: a NUL byte in the line"},
      // A line that could never be opened, or would be a file here.
      {"[a]\nline = socket://127.0.0.1:0\n",
       ":2: socket://127.0.0.1:0: the port must be a number from 1 to 65535"},
      {"[a]\nline = rfc2217://nowhere\n", ":2: rfc2217://nowhere: expected rfc2217://HOST:PORT"},
      {"[a]\nline = loop://x\n", ":2: loop://x: loop:// takes nothing after it"},
      {"[default]\nline = a\n",
       ":2: line 'a': not a device path or a line URL (as /dev/ttyUSB0 or socket://HOST:PORT)"},
  };
  for (const auto& c : cases) {
    write(c.text);
    std::string problem = problem_for({"-b", "300", "loop://"});
    EXPECT_EQ(problem.rfind(path + c.problem, 0), 0u) << c.text << "gave: " << problem;
  }
}

TEST_F(profiles, the_wire_frame_and_flow_are_keys_and_the_command_line_wins) {
  write(
      "[default]\n"
      "flow = soft\n"
      "[instrument]\n"
      "line = loop://\n"
      "databits = 7\n"
      "parity = even\n"
      "stopbits = 2\n");
  options out;
  std::string problem;
  ASSERT_TRUE(run_options({"-p", "odd", "instrument"}, out, problem)) << problem;
  EXPECT_EQ(out.wire.data_bits, 7);
  EXPECT_EQ(out.wire.parity, pc::parity::odd);
  EXPECT_EQ(out.wire.stop_bits, pc::stop_bits::two);
  EXPECT_EQ(out.flow, host::flow::soft);
  options plain;
  ASSERT_TRUE(run_options({"-f", "hard", "loop://"}, plain, problem)) << problem;
  EXPECT_EQ(plain.flow, host::flow::hard);
  EXPECT_FALSE(plain.wire.data_bits || plain.wire.parity || plain.wire.stop_bits);

  const struct {
    std::string key, problem;
  } bad[] = {
      {"databits = 9", ":2: databits '9': not one of 5, 6, 7, 8"},
      {"parity = E", ":2: parity 'E': not one of none, odd, even, mark, space"},
      {"stopbits = 1.5", ":2: stopbits '1.5': not one of 1, 2"},
      {"flow = xonxoff", ":2: flow 'xonxoff': not one of none, hard, soft"},
      {"auto-connect = newest", ":2: auto-connect 'newest': not one of latest, new"},
  };
  for (const auto& c : bad) {
    write("[a]\n" + c.key + "\n");
    std::string said = problem_for({"loop://"});
    EXPECT_EQ(said, path + c.problem) << c.key;
  }
}

TEST_F(profiles, a_name_that_is_no_profile_is_told_with_the_profiles_there_are) {
  const struct {
    std::string text, name, problem;
  } cases[] = {
      {"[default]\nbaud = 9600\n[board]\nline = loop://\n[modem]\n[lab/1]\n", "bord",
       "no profile 'bord' in PATH (profiles: board, modem), and there is no /dev/bord"},
      {"[default]\nbaud = 9600\n", "board",
       "no profile 'board' in PATH (no profiles), and there is no /dev/board"},
      {"[default]\nline = loop://\n", "default",
       "no profile 'default' in PATH (no profiles), and there is no /dev/default"},
      // A device that is no serial port, typed as some tools take a port.
      {"", "null", "no profile 'null' in PATH (no profiles), and /dev/null is no serial port"},
  };
  for (auto c : cases) {
    write(c.text);
    c.problem.replace(c.problem.find("PATH"), 4, path);
    EXPECT_EQ(problem_for({c.name}), c.problem) << c.text;
  }
}

// `serterm ttyUSB0`: a serial port's name under /dev, where no profile has
// it, is that port; a profile of the name wins.
TEST_F(profiles, a_serial_ports_name_with_no_profile_of_it_is_the_port) {
  test_support::fake_host machine;
  machine.usb_serial("ttyUSB0", "188:0", "ftdi_sio", "1-1", {"0403", "6001", "FTDI", "", "A1"});
  machine.console("tty1", "4:1");
  const host::host_roots roots = machine.roots();
  auto line_for = [&](const std::string& name, std::string& problem) {
    std::string arg = name;
    char* argv[] = {const_cast<char*>("serterm"), arg.data(), nullptr};
    options out;
    if (host::parse_options(2, argv, out, problem) != host::parsed::run) return std::string();
    return host::apply_profiles(path, 2, argv, out, problem, roots) ? out.line : std::string();
  };
  write("[default]\nbaud = 9600\n[board]\nline = loop://\n");
  std::string problem;
  EXPECT_EQ(line_for("ttyUSB0", problem), roots.dev + "/ttyUSB0") << problem;
  EXPECT_EQ(line_for("tty1", problem), "");  // a virtual console is no serial port
  EXPECT_EQ(problem, "no profile 'tty1' in " + path + " (profiles: board), and " + roots.dev +
                         "/tty1 is no serial port");
  write("[ttyUSB0]\nline = loop://\n");
  EXPECT_EQ(line_for("ttyUSB0", problem), "loop://") << problem;
}

// Reading the file takes a time that grows with its sections, not with
// their square: four times the sections, about four times the time (16
// times for a square), the best of five runs of each.
TEST_F(profiles, a_config_of_many_sections_is_read_in_a_time_that_grows_with_it) {
  auto best_time = [&](int sections) {
    std::string text;
    for (int i = 0; i < sections; ++i) text += "[p" + std::to_string(i) + "]\nline = loop://\n";
    write(text);
    auto best = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 5; ++run) {
      host::config_file config;
      std::string problem;
      auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(host::read_config(path, config, problem)) << problem;
      best = std::min(best, std::chrono::steady_clock::now() - start);
      EXPECT_EQ(config.sections.size(), static_cast<size_t>(sections));
    }
    return std::chrono::duration<double>(best).count();
  };
  const double small = best_time(10000), large = best_time(40000);
  EXPECT_LT(large / small, 8.0) << small << " s for 10,000 sections, " << large << " s for 40,000";
}

TEST_F(profiles, a_profile_without_a_line_is_refused_even_with_one_in_default) {
  // [modem] is an empty section and [board] has a key but no line. Both are refused and do not
  // fall back to the line in [default], which serves only a run that names no profile.
  write("[default]\nline = /dev/ttyUSB0\n[modem]\n[board]\nbaud = 9600\n");
  for (const std::string name : {"modem", "board"}) {
    EXPECT_EQ(problem_for({name}), "profile '" + name + "' names no line: add one to [" + name +
                                       "] in " + path + ", as line = /dev/ttyUSB0");
  }
}

TEST_F(profiles, no_file_is_no_error_and_no_profiles) {
  path = (dir / "no" / "config").string();
  options out;
  std::string problem;
  ASSERT_TRUE(run_options({"-b", "300", "loop://"}, out, problem)) << problem;
  EXPECT_EQ(out.line, "loop://");
  EXPECT_EQ(out.baud, 300u);
  EXPECT_EQ(problem_for({"board"}),
            "no profile 'board' in " + path + " (no such file), and there is no /dev/board");
  path = "";  // nowhere to look: no HOME
  ASSERT_TRUE(run_options({"loop://"}, out, problem)) << problem;
  EXPECT_EQ(problem_for({"board"}),
            "no profile 'board' (no config file: neither XDG_CONFIG_HOME nor HOME is set), and "
            "there is no /dev/board");
}

TEST_F(profiles, a_directory_where_the_file_should_be_is_an_error) {
  fs::create_directory(path);
  EXPECT_EQ(problem_for({"loop://"}), path + ": not a file");
}

// A file that is there but cannot be read is an error that names it; a
// path that cannot hold a file (under a file) is no file, as none there.
TEST_F(profiles, a_config_that_cannot_be_read_is_an_error_and_a_path_under_a_file_is_none) {
  fs::create_symlink(dir / "loop", path);
  fs::create_symlink(path, dir / "loop");
  EXPECT_EQ(problem_for({"loop://"}), path + ": Too many levels of symbolic links");
  fs::remove(path);
  write("[a]\nline = loop://\n");
  fs::permissions(path, fs::perms::none);
  if (geteuid() != 0) {  // root reads it whatever its mode
    EXPECT_EQ(problem_for({"loop://"}), path + ": Permission denied");
  }
  fs::permissions(path, fs::perms::owner_all);
  path += "/config";  // under a file
  options out;
  std::string problem;
  EXPECT_TRUE(run_options({"loop://"}, out, problem)) << problem;
  EXPECT_EQ(problem_for({"a"}),
            "no profile 'a' in " + path + " (no such file), and there is no /dev/a");
}

// A ']' inside a value, as in the manual's IPv6 form, names no section.
TEST_F(profiles, a_bracket_inside_a_value_names_no_section) {
  write("[v6]\nline = socket://[::1]:7000\nbaud = 9600\n[x]\nline = rfc2217://[fe80::1]:2217\n");
  host::config_file config;
  std::string problem;
  ASSERT_TRUE(host::read_config(path, config, problem)) << problem;
  ASSERT_EQ(config.sections.size(), 2u);
  EXPECT_EQ(config.sections[0].name, "v6");
  ASSERT_EQ(config.sections[0].settings.size(), 2u);
  EXPECT_EQ(config.sections[0].settings[0].value, "socket://[::1]:7000");
  EXPECT_EQ(config.sections[1].settings[0].value, "rfc2217://[fe80::1]:2217");
  options out;
  ASSERT_TRUE(run_options({"v6"}, out, problem)) << problem;
  EXPECT_EQ(out.line, "socket://[::1]:7000");
}

TEST(config_path, is_in_xdg_config_home_else_in_home) {
  // An absolute XDG_CONFIG_HOME wins and needs no HOME. An empty variable counts as unset. With
  // neither usable the path is empty, which apply_profiles takes as having nowhere to look.
  const struct {
    const char *xdg, *home, *path;
  } cases[] = {
      {"/x", "/home/u", "/x/serterm/config"},
      {nullptr, "/home/u", "/home/u/.config/serterm/config"},
      {"", "/home/u", "/home/u/.config/serterm/config"},
      {"relative", "/home/u", "/home/u/.config/serterm/config"},  // not absolute: ignored
      {"/x", nullptr, "/x/serterm/config"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::config_path(c.xdg, c.home), c.path)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
