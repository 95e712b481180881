#include "tests/support/socat_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace test_support {

socat_pair::socat_pair(const std::string& far_address) : far_address_(far_address) {
  char tmpl[] = "/tmp/serterm-pty-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  device_ = dir_ + "/device";
  far_ = dir_ + "/far";
  try {
    start();
  } catch (...) {
    rmdir(dir_.c_str());
    throw;
  }
}

void socat_pair::start() {
  std::string a = "pty,raw,echo=0,link=" + device_;
  std::string b = far_address_.empty() ? "pty,raw,echo=0,link=" + far_ : far_address_;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no socat left behind by a test that crashed
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct stat st;
  for (int i = 0; i < 500; ++i) {
    if (stat(device_.c_str(), &st) == 0 &&
        (!far_address_.empty() || stat(far_.c_str(), &st) == 0)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
  throw std::runtime_error("socat did not make its ptys (is socat installed?)");
}

socat_pair::~socat_pair() {
  stop();
  rmdir(dir_.c_str());
}

void socat_pair::restart() {
  stop();
  start();
}

void socat_pair::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int socat_pair::open_far() const {
  return open(far_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

std::string stty_settings(const std::string& device) {
  std::string out;
  if (FILE* p = popen(("stty -a -F " + device + " 2>&1").c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

std::string read_for(int fd, size_t want, int timeout_ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return got;
}

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error("write failed");
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

}  // namespace test_support
