#include "platform/host/lines/serial_device.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/lines/auto_connect.h"
#include "platform/host/lines/breakout_box.h"
#include "platform/host/lines/frame_words.h"
#include "platform/host/lines/port_list.h"
#include "platform/host/lines/tty_holders.h"
#include "platform/host/poll_waiter.h"
#include "platform/pc/machine.h"
#include "serial/com.h"
#include "tests/support/device_speed.h"
#include "tests/support/fake_host.h"
#include "tests/support/fd_io.h"
#include "tests/support/line_driver.h"
#include "tests/support/pty_reuse.h"
#include "tests/support/socat_pair.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace std::chrono_literals;
using test_support::socat_pair;
using test_support::stderr_capture;

termios2 settings_of(const std::string& path) {
  termios2 t{};
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(ioctl(fd, TCGETS2, &t), 0);
  close(fd);
  return t;
}

// Reads what is waiting on a non-blocking fd.
// `n` bytes of every value, in an order that shows one lost or out of place.
std::string burst_of(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7);
  return s;
}

void drain(int fd, std::string& into) {
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<size_t>(n));
}

// The line under test, served the way the machine serves it in its sleeps.
struct rig {
  std::unique_ptr<pc::line> line;
  std::vector<pc::rx_byte> got;
  bool take = true;  // receive() what comes in
  int ready = 0;     // polls that found the line's fd ready

  explicit rig(const std::string& path, const host::host_roots& roots = {}) {
    std::string error;
    line = host::open_serial_device(path, error, roots);
    EXPECT_NE(line, nullptr) << error;
  }

  bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return test_support::drive(
        *line,
        [&] {
          if (take) test_support::take_all(*line, &got);
          return done();
        },
        timeout, &ready);
  }

  std::string values() const {
    std::string s;
    for (auto b : got) s += static_cast<char>(b.value);
    return s;
  }
};

struct far_end {
  int fd;
  std::string seen;
  explicit far_end(const socat_pair& pair) : fd(pair.open_far()) { EXPECT_GE(fd, 0); }
  ~far_end() { close(fd); }
  std::function<bool()> has(size_t n) {
    return [this, n] {
      drain(fd, seen);
      return seen.size() >= n;
    };
  }
};

TEST(serial_device, open_refused_with_the_reason) {
  socat_pair pair;
  char regular[] = "/tmp/serterm-regular-XXXXXX";
  int regular_fd = mkstemp(regular);
  ASSERT_GE(regular_fd, 0);
  close(regular_fd);
  std::string error;
  auto held = host::open_serial_device(pair.device(), error);
  ASSERT_NE(held, nullptr) << error;
  int locked = pair.open_far();  // held the way other terminal programs do: a lock only
  ASSERT_EQ(flock(locked, LOCK_EX), 0);

  const struct {
    std::string path, want;
  } cases[] = {
      {"/nonexistent/ttyS9", "/nonexistent/ttyS9: No such file or directory"},
      {regular, std::string(regular) + ": not a serial device"},
      {"/dev/null", "/dev/null: not a serial device"},  // a character device, not a tty
      {pair.device(), pair.device() + ": Device or resource busy (in use by another program)"},
      {pair.far(), pair.far() + ": Device or resource busy (in use by another program)"},
  };
  for (const auto& c : cases) {
    error.clear();
    EXPECT_EQ(host::open_serial_device(c.path, error), nullptr) << c.path;
    EXPECT_EQ(error, c.want);
  }
  unlink(regular);
  close(locked);

  held.reset();  // lets go of the lock and the exclusive hold
  EXPECT_NE(host::open_serial_device(pair.device(), error), nullptr) << error;
}

// What opening `path` says to the user nobody, with none of root's groups
// but `groups`; with `group_file`, that is the group database the child
// sees.
std::string open_as_nobody(const std::string& path, const std::string& group_file = "",
                           const std::vector<gid_t>& groups = {}) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "(no pipe)";
  pid_t child = fork();
  if (child == 0) {
    std::string error = "(opened)";
    if (!group_file.empty() &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
         mount(group_file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)) {
      error = "(no mount namespace)";
    } else if (setgroups(groups.size(), groups.data()) == 0 && setgid(65534) == 0 &&
               setuid(65534) == 0) {
      host::open_serial_device(path, error);
    }
    (void)!write(pipe_fds[1], error.data(), error.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string error = test_support::read_for(pipe_fds[0], 4096, 20000);
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return error;
}

TEST(serial_device, permission_refusal_names_the_dialout_group_only_where_it_helps) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const group* dialout = getgrnam("dialout");
  const passwd* nobody = getpwuid(65534);
  if (!dialout || !nobody) GTEST_SKIP() << "no dialout group or no user nobody";
  const gid_t dialout_gid = dialout->gr_gid;
  socat_pair pair;
  char real[PATH_MAX];
  ASSERT_NE(realpath(pair.device().c_str(), real), nullptr);  // the pts node, group tty, mode 620
  const std::string denied = std::string(real) + ": Permission denied";

  // The group database as it is, but with nobody a member of dialout.
  char group_file[] = "/tmp/serterm-group-XXXXXX";
  int group_fd = mkstemp(group_file);
  ASSERT_GE(group_fd, 0);
  fchmod(group_fd, 0644);  // read by nobody
  close(group_fd);
  {
    std::ifstream in("/etc/group");
    std::ofstream out(group_file);
    for (std::string line; std::getline(in, line);) {
      out << (line.rfind("dialout:", 0) == 0 ? line.substr(0, line.rfind(':') + 1) + nobody->pw_name
                                             : line)
          << "\n";
    }
  }

  EXPECT_EQ(open_as_nobody(real), denied);  // a tty group's device: joining dialout would not help
  ASSERT_EQ(chown(real, 0, dialout_gid), 0);
  ASSERT_EQ(chmod(real, 0660), 0);
  const std::string join_hint =
      " (the device is the dialout group's: `sudo usermod -aG dialout $USER`, then log in again)";
  EXPECT_EQ(open_as_nobody(real), denied + join_hint);
  // Supplementary groups: another group is no way in, and the hint is
  // given; dialout among them opens it; and where the group may not open it
  // either, a member is given no hint to join.
  const gid_t other_gid = dialout_gid == 100 ? 101 : 100;
  EXPECT_EQ(open_as_nobody(real, "", {other_gid}), denied + join_hint);
  EXPECT_EQ(open_as_nobody(real, "", {other_gid, dialout_gid}), "(opened)");
  ASSERT_EQ(chmod(real, 0600), 0);
  EXPECT_EQ(open_as_nobody(real, "", {other_gid, dialout_gid}), denied);
  ASSERT_EQ(chmod(real, 0660), 0);
  std::string joined_late = open_as_nobody(real, group_file);
  unlink(group_file);
  if (joined_late == "(no mount namespace)") GTEST_SKIP() << "no mount namespace for the last case";
  EXPECT_EQ(joined_late,
            denied +
                " (you were added to the dialout group after this session began: log in "
                "again, or run `newgrp dialout`)");
}

// A child process, named `command`, that opens `path` and holds it, locked
// or exclusive, until the object goes.
struct holder_process {
  pid_t pid = -1;
  holder_process(const std::string& path, const char* command, bool lock) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      prctl(PR_SET_NAME, command);
      int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd >= 0) lock ? flock(fd, LOCK_EX) : ioctl(fd, TIOCEXCL);
      (void)!write(ready[1], "x", 1);
      for (;;) pause();
    }
    close(ready[1]);
    test_support::read_for(ready[0], 1, 10000);
    close(ready[0]);
  }
  ~holder_process() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST(serial_device, busy_names_the_program_that_holds_the_device) {
  socat_pair pair;  // socat itself has both ptys open
  holder_process locker(pair.device(), "locker", true);
  holder_process exclusive(pair.far(), "exclusive", false);
  auto by = [](pid_t pid, const char* command) {
    return "PID " + std::to_string(pid) + " (" + command + ")";
  };
  const std::string busy = ": Device or resource busy (in use by ";
  std::string error;
  EXPECT_EQ(host::open_serial_device(pair.device(), error), nullptr);
  EXPECT_EQ(error, pair.device() + busy + by(locker.pid, "locker") + ")");
  // Held exclusive, and not locked: everyone who has it open is named, but
  // socat, which holds the pty's other end.
  EXPECT_EQ(host::open_serial_device(pair.far(), error), nullptr);
  EXPECT_EQ(error, pair.far() + busy + by(exclusive.pid, "exclusive") + ")");
}

TEST(serial_device, busy_names_who_holds_the_lock_now_when_its_taker_has_ended) {
  // As `flock DEV sleep 30` leaves it once flock is killed: the lock is the
  // sleeper's, /proc/locks still names flock.
  socat_pair pair;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t taker = fork();
  if (taker == 0) {
    int fd = open(pair.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    pid_t sleeper = fork();
    if (sleeper == 0) {
      prctl(PR_SET_NAME, "sleeper");
      (void)!write(ready[1], "x", 1);
      for (;;) pause();
    }
    _exit(sleeper > 0 ? 0 : 1);
  }
  close(ready[1]);
  ASSERT_EQ(test_support::read_for(ready[0], 1, 10000), "x");
  close(ready[0]);
  ASSERT_EQ(waitpid(taker, nullptr, 0), taker);
  std::vector<host::tty_holder> sleepers;
  char real[PATH_MAX];
  ASSERT_NE(realpath(pair.device().c_str(), real), nullptr);
  for (const host::tty_holder& h : host::tty_openers(host::host_roots{}, real)) {
    if (h.command == "sleeper") sleepers.push_back(h);
  }
  ASSERT_EQ(sleepers.size(), 1u);
  std::string error;
  EXPECT_EQ(host::open_serial_device(pair.device(), error), nullptr);
  EXPECT_EQ(error, pair.device() + ": Device or resource busy (in use by PID " +
                       std::to_string(sleepers[0].pid) + " (sleeper))");
  kill(sleepers[0].pid, SIGKILL);
}

TEST(serial_device, a_pty_left_exclusive_by_a_program_killed_says_so) {
  // What a program killed with SIGKILL leaves: the flag outlives its close
  // while the other end is open, and only socat, which holds that, has it.
  socat_pair pair;
  int fd = open(pair.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
  close(fd);
  std::string error;
  EXPECT_EQ(host::open_serial_device(pair.device(), error), nullptr);
  EXPECT_EQ(error, pair.device() +
                       ": Device or resource busy (left exclusive by a program that did not end "
                       "in order, and open in no other program now: restart the program that "
                       "holds its other end, PID " +
                       std::to_string(pair.pid()) +
                       " (socat), or as root clear the flag with the TIOCNXCL ioctl)");
}

std::string number_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

TEST(serial_device, a_port_with_no_uart_is_refused_with_that_reason) {
  socat_pair pair;
  test_support::fake_host host;  // says the pty is a ttyS port where no UART was found
  host.uart("ttyS1", number_of(pair.device()), 0);
  std::string error;
  EXPECT_EQ(host::open_serial_device(pair.device(), error, host.roots()), nullptr);
  EXPECT_EQ(error, pair.device() +
                       ": no UART behind this port (the kernel set up ttyS1 but found no serial "
                       "chip at its address)");
}

// A serial port reached by its own node: sysfs (here a fake that calls the
// pty a USB adapter's port) says what stands behind the node.
TEST(serial_device, a_ports_node_takes_back_only_a_serial_port_and_says_when_it_is_another) {
  socat_pair pair;
  char real[PATH_MAX];
  ASSERT_NE(realpath(pair.device().c_str(), real), nullptr);
  const std::string node = real;
  const std::string number = number_of(node);
  test_support::fake_host host;
  host.usb_serial("ttyUSB0", number, "ftdi_sio", "1-1",
                  {"0403", "6001", "FTDI", "FT232R USB UART", "A10K3Q2B"});
  stderr_capture captured;
  rig r(node, host.roots());
  ASSERT_NE(r.line, nullptr);
  const std::string lost = "serterm: " + node + ": line lost; waiting for it to come back\n";

  pair.stop();  // the adapter is pulled out
  ASSERT_TRUE(r.serve_until([&] { return captured.text() == lost; })) << captured.text();
  host.unplug("ttyUSB0", number);

  // A terminal that is not a serial port gets the node: never taken, not
  // even after the slow retry came round.
  std::vector<std::unique_ptr<test_support::other_terminal>> held;
  auto other = test_support::take_pty_number(node, held, 10s, [&] {
    r.serve_until([] { return true; });  // the line is served meanwhile, as the machine would
  });
  if (!other) GTEST_SKIP() << node << " went to another program before this test could take it";
  std::string before = test_support::stty_settings(node);
  auto end = pc::clock::now() + 2500ms;
  r.serve_until([&] { return pc::clock::now() >= end; });
  test_support::transmit(*r.line, "typed");
  EXPECT_EQ(test_support::read_for(other->master, 1, 300), "");
  EXPECT_EQ(test_support::stty_settings(node), before);
  EXPECT_EQ(captured.text(), lost);

  // Another adapter is plugged in and given the same node.
  host.usb_serial("ttyUSB0", number, "ftdi_sio", "1-1",
                  {"0403", "6015", "FTDI", "FT230X Basic UART", "D30BXK5Z"});
  const std::string back =
      "serterm: " + node +
      ": line is back, on another device: ftdi_sio, USB 0403:6015, FTDI, FT230X Basic UART, "
      "serial D30BXK5Z (the one lost: ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART, serial "
      "A10K3Q2B); 5 bytes sent while it was gone were lost\n";
  ASSERT_TRUE(r.serve_until([&] { return captured.text() == lost + back; })) << captured.text();
  test_support::transmit(*r.line, "hello");
  std::string seen;
  ASSERT_TRUE(r.serve_until([&] {
    drain(other->master, seen);
    return seen.size() >= 5;
  }));
  EXPECT_EQ(seen, "hello");
}

TEST(serial_device, raw_while_open_and_restored_exactly_after) {
  socat_pair pair;
  const std::string& dev = pair.device();
  // Cooked settings with most of what a raw line must not have.
  ASSERT_EQ(system(("stty -F " + dev +
                    " 4800 cstopb crtscts -clocal ixon ixoff icrnl inlcr brkint ignbrk ignpar"
                    " istrip -inpck -parmrk opost icanon echo isig iexten min 4 time 2")
                       .c_str()),
            0);
  std::string before = test_support::stty_settings(dev);
  termios2 found = settings_of(dev);
  stderr_capture quiet;  // the pty does not take mark parity: not this test's business
  {
    rig r(dev);
    termios2 t = settings_of(dev);
    const struct {
      const char* name;
      tcflag_t termios2::*field;
      tcflag_t bit;
      bool on;
    } flags[] = {
        {"INPCK", &termios2::c_iflag, INPCK, true},
        {"PARMRK", &termios2::c_iflag, PARMRK, true},
        {"IGNPAR", &termios2::c_iflag, IGNPAR, false},
        {"ISTRIP", &termios2::c_iflag, ISTRIP, false},
        {"IGNBRK", &termios2::c_iflag, IGNBRK, false},
        {"BRKINT", &termios2::c_iflag, BRKINT, false},
        {"IXON", &termios2::c_iflag, IXON, false},
        {"IXOFF", &termios2::c_iflag, IXOFF, false},
        {"ICRNL", &termios2::c_iflag, ICRNL, false},
        {"INLCR", &termios2::c_iflag, INLCR, false},
        {"OPOST", &termios2::c_oflag, OPOST, false},
        {"ICANON", &termios2::c_lflag, ICANON, false},
        {"ECHO", &termios2::c_lflag, ECHO, false},
        {"ISIG", &termios2::c_lflag, ISIG, false},
        {"IEXTEN", &termios2::c_lflag, IEXTEN, false},
        {"CREAD", &termios2::c_cflag, CREAD, true},
        {"CLOCAL", &termios2::c_cflag, CLOCAL, true},
        {"CRTSCTS", &termios2::c_cflag, CRTSCTS, false},
        {"CSTOPB", &termios2::c_cflag, CSTOPB, false},
        {"PARENB", &termios2::c_cflag, PARENB, false},
    };
    for (const auto& f : flags) EXPECT_EQ((t.*f.field & f.bit) != 0, f.on) << f.name;
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t{B9600});
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    r.line->set_frame(
        {.latch = 7, .data_bits = 8, .stop_bits = pc::stop_bits::one, .parity = pc::parity::mark});
    // A fatal signal's handler puts the found settings back while the line still exists.
    host::serial_device_emergency_restore();
    EXPECT_EQ(test_support::stty_settings(dev), before);
    r.line->set_frame(
        {.latch = 6, .data_bits = 8, .stop_bits = pc::stop_bits::two, .parity = pc::parity::odd});
  }
  EXPECT_EQ(test_support::stty_settings(dev), before);
  termios2 after = settings_of(dev);
  EXPECT_EQ(std::memcmp(&after, &found, sizeof after), 0);
}

TEST(serial_device, frame_changes_and_what_a_pty_does_not_take) {
  socat_pair pair;
  const std::string dev = pair.device();
  stderr_capture captured;
  size_t seen = 0;
  rig r(dev);
  EXPECT_EQ(captured.since(seen), "");  // 9600 8N1 at open: a pty takes it

  // A pty keeps the speed, the stop bits, PARODD and CMSPAR as set, but makes
  // the frame CS8 with PARENB clear whatever was asked: so "no parity" and
  // 8 data bits are taken, the rest of parity and data bits not.
  const tcflag_t frame_bits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  const struct {
    pc::frame frame;
    tcflag_t speed_code;
    uint32_t baud;
    tcflag_t bits;
    std::string notice;
  } steps[] = {
      {{12, 8, pc::stop_bits::one, pc::parity::none}, B9600, 9600, CS8, ""},
      {{6, 8, pc::stop_bits::two, pc::parity::none}, B19200, 19200, CS8 | CSTOPB, ""},
      {{7, 8, pc::stop_bits::one, pc::parity::none}, BOTHER, 16457, CS8, ""},
      {{7, 8, pc::stop_bits::one, pc::parity::mark},
       BOTHER,
       16457,
       CS8 | PARODD | CMSPAR,
       "mark parity: not taken by this line (a pseudo-terminal)"},
      {{7, 8, pc::stop_bits::one, pc::parity::mark}, BOTHER, 16457, CS8 | PARODD | CMSPAR, ""},
      {{12, 8, pc::stop_bits::one, pc::parity::space},
       B9600,
       9600,
       CS8 | CMSPAR,
       ""},  // parity was told of
      {{12, 7, pc::stop_bits::one, pc::parity::none},
       B9600,
       9600,
       CS8,
       "7 data bits: not taken by this line (a pseudo-terminal)"},
      {{12, 5, pc::stop_bits::one_and_a_half, pc::parity::odd},
       B9600,
       9600,
       CS8 | CSTOPB | PARODD,
       ""},
      {{0, 8, pc::stop_bits::one, pc::parity::none},
       BOTHER,
       1,
       CS8,
       ""},  // a latch of 0 divides by 65536
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message()
                 << "divisor " << s.frame.divisor() << " data bits " << int{s.frame.data_bits}
                 << " parity " << static_cast<int>(s.frame.parity));
    r.line->set_frame(s.frame);
    termios2 t = settings_of(dev);
    EXPECT_EQ(t.c_cflag & CBAUD, s.speed_code);
    if (s.speed_code == BOTHER) {
      EXPECT_EQ(t.c_ospeed, s.baud);
    }
    EXPECT_EQ(t.c_cflag & frame_bits, s.bits);
    // What a user sees with stty (the pty dropped PARENB itself).
    if (s.frame.parity == pc::parity::mark) {
      EXPECT_NE(test_support::stty_settings(dev).find(" parodd cmspar"), std::string::npos);
    }
    if (s.frame.parity == pc::parity::space) {
      EXPECT_NE(test_support::stty_settings(dev).find(" -parodd cmspar"), std::string::npos);
    }
    EXPECT_EQ(captured.since(seen),
              s.notice.empty() ? "" : "serterm: " + dev + ": " + s.notice + "\n");
  }
}

// The box's frame and flow in place of the UART's 8N1, through termios, and
// read back: a pty keeps CS8 without PARENB whatever is asked, and says so
// once, in one notice for all it did not take.
TEST(serial_device, the_wire_frame_and_flow_of_the_box_through_termios) {
  using pc::parity;
  using pc::stop_bits;
  socat_pair pair;
  const std::string dev = pair.device();
  stderr_capture captured;
  size_t seen = 0;
  std::string error;
  auto device = host::open_serial_device(dev, error);
  ASSERT_NE(device, nullptr) << error;
  host::breakout_box box(std::move(device));
  box.set_frame(pc::frame{});  // the program opens its port: 9600 8N1
  const tcflag_t cflag_bits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
  const struct {
    host::wire_frame held;
    host::flow flow;
    std::string on_wire;
    tcflag_t cflag, iflag;
    std::string notice, not_taken;
  } steps[] = {
      {{}, host::flow::none, "8N1", CS8, 0, "", ""},
      {{7, parity::even, {}},
       host::flow::none,
       "7E1",
       CS8,
       0,
       "7 data bits, even parity: not taken by this line (a pseudo-terminal)",
       "7 data bits, even parity"},
      {{8, parity::none, stop_bits::two},
       host::flow::hard,
       "8N2",
       CS8 | CSTOPB | CRTSCTS,
       0,
       "",
       ""},
      // Told of once: what it still does not take is said at Ctrl+T c.
      {{5, parity::odd, stop_bits::two},
       host::flow::soft,
       "5O1.5",
       CS8 | CSTOPB | PARODD,
       IXON | IXOFF,
       "",
       "5 data bits, odd parity"},
      {{{}, parity::space, {}}, host::flow::none, "8S1", CS8 | CMSPAR, 0, "", "space parity"},
      {{}, host::flow::none, "8N1", CS8, 0, "", ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.on_wire);
    box.hold_frame(s.held);
    ASSERT_TRUE(box.set_flow(s.flow));
    EXPECT_EQ(host::frame_short(box.frame_on_wire()), s.on_wire);
    termios2 t = settings_of(dev);
    EXPECT_EQ(t.c_cflag & cflag_bits, s.cflag);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), s.iflag);
    EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t{B9600});
    EXPECT_EQ(captured.since(seen),
              s.notice.empty() ? "" : "serterm: " + dev + ": " + s.notice + "\n");
    EXPECT_EQ(box.line().not_taken(), s.not_taken);
  }
}

TEST(serial_device, a_burst_backs_up_into_the_kernel) {
  socat_pair pair;
  rig r(pair.device());
  far_end far(pair);
  const std::string burst = burst_of(24000);
  test_support::write_all(far.fd, burst);

  r.take = false;
  ASSERT_TRUE(r.serve_until([&] { return !(r.line->wait().events & POLLIN); }));
  size_t held = 0;
  for (pc::rx_byte b; r.line->receive(b); ++held) r.got.push_back(b);
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, burst.size());  // the rest waited in the kernel

  r.take = true;
  ASSERT_TRUE(r.serve_until([&] { return r.got.size() >= burst.size(); }));
  EXPECT_EQ(r.values(), burst);
}

// The kernel hands a terminal's input to a read some 4 KiB at a time: a
// visit that finds more waiting (a burst gathered at 3,000,000 baud) reads
// on past the first 4 KiB, or the line would fall behind the wire.
TEST(serial_device, one_visit_reads_past_the_line_disciplines_buffer) {
  socat_pair pair;
  rig r(pair.device());
  far_end far(pair);
  const std::string burst = burst_of(12000);
  // The kernel refills its buffer from its own worker once a read has made
  // room, so on a loaded machine the read that follows may come too soon
  // and the visit ends early: a few bursts, and the best visit counts.
  size_t most_in_a_visit = 0;
  for (int attempt = 0; attempt < 5 && most_in_a_visit <= 6000; ++attempt) {
    r.got.clear();
    test_support::write_all(far.fd, burst);
    std::this_thread::sleep_for(200ms);  // all of it relayed into the device's side
    r.line->service(POLLIN);             // one visit
    test_support::take_all(*r.line, &r.got);
    most_in_a_visit = std::max(most_in_a_visit, r.got.size());
    ASSERT_TRUE(r.serve_until([&] { return r.got.size() >= burst.size(); }));
    EXPECT_EQ(r.values(), burst);
  }
  EXPECT_GT(most_in_a_visit, 6000u);  // more than one buffer: 4,077 when it stopped at the first
}

// The read system calls this process made so far (/proc/self/io's syscr):
// one pread of its own, counted by the next look.
uint64_t reads_made() {
  static const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  char text[512];
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  text[n] = 0;
  const char* at = strstr(text, "syscr: ");
  return at ? strtoull(at + 7, nullptr, 10) : 0;
}

// What a read leaves in a buffer the kernel did not fill is all there is:
// a visit that read less than the line discipline holds makes no second
// read to be told so (a stream of 3,000-byte writes at 3,000,000 baud
// made one a visit).
TEST(serial_device, a_visit_that_read_less_than_a_full_buffer_reads_once) {
  socat_pair pair;
  rig r(pair.device());
  far_end far(pair);
  const std::string burst = burst_of(3000);
  test_support::write_all(far.fd, burst);
  std::this_thread::sleep_for(200ms);  // all of it relayed into the device's side
  uint64_t before = reads_made();
  uint64_t looks = reads_made() - before;  // what a look itself adds
  before += looks;
  r.line->service(POLLIN);
  uint64_t reads = reads_made() - before - looks;
  EXPECT_EQ(reads, 1u);
  test_support::take_all(*r.line, &r.got);
  ASSERT_TRUE(r.serve_until([&] { return r.got.size() >= burst.size(); }));
  EXPECT_EQ(r.values(), burst);
}

TEST(serial_device, transmit_never_blocks_and_says_when_its_backlog_is_full) {
  socat_pair pair;
  rig r(pair.device());
  far_end far(pair);  // not read until everything was sent
  std::string sent;
  for (int i = 0; i < 400000; ++i) sent += static_cast<char>(i % 251);

  EXPECT_TRUE(r.line->ready_to_send());
  test_support::transmit(*r.line, sent);
  EXPECT_TRUE(r.line->wait().events & POLLOUT);
  EXPECT_FALSE(r.line->ready_to_send());  // far more than it keeps is waiting

  ASSERT_TRUE(r.serve_until([&] {
    drain(far.fd, far.seen);
    return far.seen.size() >= sent.size();
  }));
  EXPECT_EQ(far.seen.size(), sent.size());
  EXPECT_TRUE(far.seen == sent);
  EXPECT_TRUE(r.line->ready_to_send());
}

// A device that takes bytes slower than the program sends them (here a far
// end that reads nothing for a while): the UART's transmitter waits for the
// line, the program with it, and every byte arrives once the far end reads:
// what the line still holds when the program ends is given time to leave.
TEST(serial_device, a_program_sending_to_a_far_end_that_does_not_read_loses_nothing) {
  socat_pair pair;
  std::string error;
  std::unique_ptr<pc::line> line = host::open_serial_device(pair.device(), error);
  ASSERT_NE(line, nullptr) << error;
  far_end far(pair);
  host::poll_waiter sleeper;
  pc::machine_settings fast;
  fast.crystal_hz = 4'000'000 * 16 * 12;  // the program's 9600 runs the line at 4,000,000 baud
  pc::machine m({sleeper}, fast);
  m.plug_com2(line.get());
  pc::install(&m);
  ASSERT_EQ(com_open(1, 9600, 3, 0x4000), 1);

  std::string sent;
  for (int i = 0; i < 150000; ++i) sent += static_cast<char>('a' + i % 26);
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    std::this_thread::sleep_for(1s);  // the backlog is long full by now
    reading = true;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         far.seen.size() < sent.size() && std::chrono::steady_clock::now() < end;) {
      far.seen += test_support::read_for(far.fd, sent.size() - far.seen.size(), 100);
    }
  });
  for (char c : sent) com_send(static_cast<uint8_t>(c));
  EXPECT_TRUE(reading) << "all of it went before the far end read: nothing was held up";
  com_close();
  m.closing(30s);
  m.drain_lines();
  EXPECT_FALSE(line->holds_unsent());
  reader.join();
  pc::install(nullptr);
  EXPECT_EQ(far.seen.size(), sent.size());
  EXPECT_TRUE(far.seen == sent);
}

TEST(serial_device, unplugged_then_back_with_the_settings_the_program_made) {
  socat_pair pair;
  const std::string dev = pair.device();
  stderr_capture captured;
  rig r(dev);
  r.line->set_frame(
      {.latch = 6, .data_bits = 8, .stop_bits = pc::stop_bits::two, .parity = pc::parity::none});
  const std::string lost = "serterm: " + dev + ": line lost; waiting for it to come back\n";
  const std::string back =
      "serterm: " + dev + ": line is back; 100000 bytes sent while it was gone were lost\n";

  pair.stop();
  ASSERT_TRUE(r.serve_until([&] { return captured.text() == lost; })) << captured.text();

  // Lost: writes go nowhere at once (and are counted), and the line waits on
  // the directory with only a slow timer, not on a fast one or a ready fd.
  for (int i = 0; i < 100000; ++i) r.line->transmit('x');
  pc::io_wait w = r.line->wait();
  EXPECT_GE(w.fd, 0);
  EXPECT_EQ(w.events, POLLIN);
  EXPECT_GT(w.deadline, pc::clock::now() + 1s);
  r.ready = 0;
  auto idle_end = pc::clock::now() + 300ms;
  r.serve_until([&] { return pc::clock::now() >= idle_end; });
  EXPECT_EQ(r.ready, 0);
  EXPECT_TRUE(r.got.empty());

  pair.restart();
  ASSERT_TRUE(r.serve_until([&] { return captured.text() == lost + back; })) << captured.text();

  termios2 t = settings_of(dev);
  EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t{B19200});
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK | IXON), tcflag_t{INPCK | PARMRK});
  EXPECT_FALSE(t.c_lflag & ICANON);

  far_end far(pair);
  std::string hello("hello\xff\0", 7);
  test_support::write_all(far.fd, hello);
  ASSERT_TRUE(r.serve_until([&] { return r.got.size() >= hello.size(); }));
  EXPECT_GT(r.ready, 0);  // it counts: the 0 while the line was lost is real
  EXPECT_EQ(r.values(), hello);
  test_support::transmit(*r.line, "world");
  ASSERT_TRUE(r.serve_until(far.has(5)));
  EXPECT_EQ(far.seen, "world");
  EXPECT_EQ(captured.text(), lost + back);
}

// A fake sysfs that calls ptys USB adapters' ports, their nodes in the fake
// device directory links to the ptys (made one after the other, so that
// their times order them).
struct plugged_ports {
  test_support::fake_host host;
  std::vector<std::unique_ptr<socat_pair>> pairs;
  std::vector<std::string> numbers;  // of each pty, as sysfs has it

  // A new adapter, ttyUSB<n>, on a pty made now: its far end.
  int plug(int n) {
    std::this_thread::sleep_for(20ms);  // a node made later has a later time
    pairs.push_back(std::make_unique<socat_pair>());
    const std::string device = pairs.back()->device();
    char real[PATH_MAX];
    EXPECT_NE(realpath(device.c_str(), real), nullptr);
    const std::string name = "ttyUSB" + std::to_string(n);
    numbers.push_back(number_of(real));
    host.usb_serial(name, numbers.back(), "ftdi_sio", "1-" + std::to_string(n),
                    {"0403", "6001", "FTDI", "FT232R USB UART", "A" + std::to_string(n)});
    std::filesystem::path node = host.root() / "dev" / name;
    std::filesystem::remove(node);
    std::filesystem::create_symlink(real, node);
    return pairs.back()->open_far();
  }
  std::string node(int n) const {
    return (host.root() / "dev").string() + "/ttyUSB" + std::to_string(n);
  }
};

// Serves `line` until `far` has had `want` bytes; what it had.
std::string far_gets(pc::line& line, int far, size_t want) {
  std::string seen;
  test_support::drive(
      line,
      [&] {
        drain(far, seen);
        return seen.size() >= want;
      },
      10s);
  return seen;
}

TEST(auto_connect, latest_takes_the_newest_port_and_the_newest_present_when_it_goes) {
  plugged_ports ports;
  int far0 = ports.plug(0);
  int far1 = ports.plug(1);
  stderr_capture captured;
  std::string taken;
  auto line = host::open_auto_connect(host::auto_connect::latest, taken, ports.host.roots());
  EXPECT_EQ(taken, ports.node(1));
  std::string listed, nothing;
  host::list_ports(ports.host.roots(), listed, nothing, taken);
  EXPECT_NE(listed.find(taken + "  ftdi_sio"), std::string::npos) << listed;
  EXPECT_NE(listed.find("(--auto-connect latest takes this one)\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("takes this one"), listed.rfind("takes this one"));
  line->set_frame({6, 8, pc::stop_bits::one, pc::parity::none});  // 19200 baud
  line->set_flow(host::flow::hard);
  test_support::transmit(*line, "one");
  EXPECT_EQ(far_gets(*line, far1, 3), "one");

  // Pulled out: the newest port present is taken, with the settings given.
  ports.pairs[1]->stop();
  ports.host.unplug("ttyUSB1", ports.numbers[1]);
  ASSERT_TRUE(test_support::drive(
      *line, [&] { return captured.text().find(ports.node(0) + ": taken") != std::string::npos; },
      10s))
      << captured.text();
  EXPECT_TRUE(line->up());
  EXPECT_EQ(test_support::device_speed(ports.pairs[0]->device()), 19200u);
  EXPECT_NE(test_support::stty_settings(ports.pairs[0]->device()).find(" crtscts"),
            std::string::npos);
  test_support::transmit(*line, "zero");
  EXPECT_EQ(far_gets(*line, far0, 4), "zero");
  close(far0);
  close(far1);
}

TEST(auto_connect, new_waits_for_the_next_port_plugged_in) {
  plugged_ports ports;
  int far0 = ports.plug(0);  // there before: not taken
  stderr_capture captured;
  std::string taken;
  auto line = host::open_auto_connect(host::auto_connect::next, taken, ports.host.roots());
  EXPECT_EQ(taken, "");
  EXPECT_FALSE(line->up());
  EXPECT_EQ(captured.text(),
            "serterm: --auto-connect: waiting for the next serial port plugged in\n");
  line->set_frame({12, 8, pc::stop_bits::one, pc::parity::none});
  int far1 = ports.plug(1);
  ASSERT_TRUE(test_support::drive(
      *line, [&] { return captured.text().find(ports.node(1) + ": taken") != std::string::npos; },
      10s))
      << captured.text();
  test_support::transmit(*line, "next");
  EXPECT_EQ(far_gets(*line, far1, 4), "next");
  EXPECT_EQ(test_support::read_for(far0, 1, 200), "");
  close(far0);
  close(far1);
}

}  // namespace
