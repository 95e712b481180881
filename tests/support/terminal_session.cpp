/*
 * Runs the serterm binary on the slave side of a pseudo-terminal while the test holds the master
 * side, typing keys and collecting output there. Output gathers in screen_ only when a method
 * reads the master, so the waiting methods keep draining it while they poll for text, a condition
 * or the program's end. The console's settings are read through the slave, which stays open here
 * after the program has gone.
 */
#include "tests/support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/deadline.h"
#include "tests/support/fd_io.h"

namespace test_support {

terminal_session::terminal_session(const std::vector<std::string>& args, bool raw_output,
                                   const std::string& cwd, int closed_fd,
                                   const child_process::setup& in_child) {
  termios t{};
  cfmakeraw(&t);
  // What `stty sane` gives a shell's terminal.
  t.c_iflag = BRKINT | ICRNL | IMAXBEL | IUTF8 | IXON;
  t.c_oflag = raw_output ? 0 : (OPOST | ONLCR);
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  t.c_cflag = CS8 | CREAD | B38400;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 0x1C;
  t.c_cc[VERASE] = 0x7F;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 4;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VSUSP] = 0x1A;
  t.c_cc[VMIN] = 1;
  // Wide enough for any notice of the tests on one line; a test of how a
  // notice is kept within the width sets its own (resize).
  winsize ws{24, 200, 0, 0};
  // Size and settings are in place before the program starts, so it never sees a console without
  // them.
  if (openpty(&master_, &slave_, nullptr, &t, &ws) < 0) throw std::runtime_error("openpty");
  tcgetattr(slave_, &at_start_);

  std::vector<std::string> argv = {SERTERM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // Runs in the child before the exec. setsid comes first because only a session leader can take
  // the slave as its controlling terminal, which is what turns typed control keys into signals.
  process_ = std::make_unique<child_process>(argv, [&] {
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    close(master_);
    close(slave_);
    // Closed only after the dup2 calls, which would otherwise open it again.
    if (closed_fd >= 0) close(closed_fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (in_child) in_child();
  });
  // read_available reads until nothing is left; on a blocking master its last read would hang.
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

terminal_session::~terminal_session() {
  process_->stop(SIGKILL);
  close(master_);
  close(slave_);
}

bool terminal_session::wait_ready(int timeout_ms) {
  auto end = deadline_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The constructor set ICANON, so finding it cleared shows that the program has changed the
  // console.
  while (console_settings().c_lflag & ICANON) {
    if (ms_until(end) == 0 || wait_exit(0) >= 0) return false;  // not up, or ended already
    read_available(5);
  }
  return true;
}

void terminal_session::resize(unsigned short rows, unsigned short columns) {
  winsize ws{rows, columns, 0, 0};
  ioctl(master_, TIOCSWINSZ, &ws);
}

void terminal_session::type(const std::string& keys) {
  write_all(master_, keys);
}

void terminal_session::read_available(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = read(master_, buf, sizeof buf)) > 0) screen_.append(buf, static_cast<size_t>(n));
}

const std::string& terminal_session::screen() {
  read_available(0);
  return screen_;
}

bool terminal_session::wait_for(const std::string& text, int timeout_ms) {
  auto end = deadline_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = ms_until(end);
    // With no time left this still polls once and searches the screen, so text that has already
    // arrived is found even with a timeout of 0.
    read_available(std::min(left, 50));
    if (screen_.find(text) != std::string::npos) return true;
    if (left == 0) return false;
  }
}

bool terminal_session::wait_until(const std::function<bool()>& done, int timeout_ms, int step_ms) {
  auto end = deadline_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    read_available(0);
    if (done()) return true;
    int left = ms_until(end);
    if (left == 0) return false;
    // Returns early when output comes, so `done` is asked again sooner than step_ms.
    read_available(std::min(left, step_ms));
  }
}

void terminal_session::settle(int quiet_ms) {
  size_t seen;
  // Any growth starts the quiet time afresh, and there is no overall limit: a program that keeps
  // writing keeps this waiting.
  do {
    seen = screen_.size();
    read_available(quiet_ms);
    read_available(0);
  } while (screen_.size() != seen);
}

void terminal_session::signal(int sig) {
  process_->signal(sig);
}

int terminal_session::wait_exit(int timeout_ms) {
  auto end = deadline_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status;
  while ((status = process_->wait(std::chrono::milliseconds(0))) < 0) {
    if (ms_until(end) == 0) return -1;
    read_available(10);  // the screen is read meanwhile: a full console holds the program up
  }
  // Picks up what the program wrote just before it ended.
  read_available(0);
  return status;
}

pid_t terminal_session::pid() const {
  return process_->pid();
}

bool terminal_session::signal_pending(int sig) const {
  // "SigPnd:" (its one thread's) and "ShdPnd:" (the process's), as hex masks
  // with signal N at bit N-1.
  std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    // For signal 15 the mask is 0x4000; shifted right by 14 it leaves bit 0 set.
    if (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) return true;
  }
  return false;
}

termios terminal_session::console_settings() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

// Compares the four flag words and the control characters; other termios fields are left out.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string without_closing_line_end(const std::string& shown) {
  // Takes off one line end at most: "a\r\n\r\n" becomes "a\r\n", and a lone "\n" stays.
  if (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0) {
    return shown.substr(0, shown.size() - 2);
  }
  return shown;
}

}  // namespace test_support
