#include "tests/support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tests/support/socat_pair.h"

namespace test_support {

namespace {

using clock_type = std::chrono::steady_clock;

int ms_until(clock_type::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

terminal_session::terminal_session(const std::vector<std::string>& args, bool raw_output,
                                   const std::string& cwd, int closed_fd) {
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
  winsize ws{24, 80, 0, 0};
  if (openpty(&master_, &slave_, nullptr, &t, &ws) < 0) throw std::runtime_error("openpty");
  tcgetattr(slave_, &at_start_);

  std::vector<char*> argv;
  std::string binary = SERTERM_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    close(master_);
    close(slave_);
    if (closed_fd >= 0) close(closed_fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

terminal_session::~terminal_session() {
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(master_);
  close(slave_);
}

bool terminal_session::wait_ready(int timeout_ms) {
  auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (console_settings().c_lflag & ICANON) {
    if (ms_until(end) == 0 || wait_exit(0) >= 0) return false;  // not up, or ended already
    read_available(5);
  }
  return true;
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
  auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = ms_until(end);
    read_available(std::min(left, 50));
    if (screen_.find(text) != std::string::npos) return true;
    if (left == 0) return false;
  }
}

bool terminal_session::wait_until(const std::function<bool()>& done, int timeout_ms, int step_ms) {
  auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    read_available(0);
    if (done()) return true;
    int left = ms_until(end);
    if (left == 0) return false;
    read_available(std::min(left, step_ms));
  }
}

void terminal_session::settle(int quiet_ms) {
  size_t seen;
  do {
    seen = screen_.size();
    read_available(quiet_ms);
    read_available(0);
  } while (screen_.size() != seen);
}

void terminal_session::signal(int sig) {
  kill(pid_, sig);
}

int terminal_session::wait_exit(int timeout_ms) {
  auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (status_ < 0) {
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (ms_until(end) == 0) return -1;
    read_available(10);
  }
  read_available(0);
  return status_;
}

termios terminal_session::console_settings() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace test_support
