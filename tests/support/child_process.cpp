/*
 * Forks and execs a program and keeps its pid and, once it is reaped, its status. A status of -1
 * means not reaped yet; signal, wait and stop test for it first, because the number of a reaped
 * process may be given to another. wait polls without blocking, while stop sends its signal and
 * blocks until the child ends.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/deadline.h"

namespace test_support {

namespace {

// Exit code 3 gives 3; an end by SIGTERM (15) gives 128 + 15 = 143.
int status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

void child_process::quiet() {
  int null = open("/dev/null", O_RDWR);
  if (null < 0) _exit(126);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  // Had open returned 0, 1 or 2, closing it would shut that standard descriptor again.
  if (null > 2) close(null);
}

child_process::child_process(const std::vector<std::string>& argv, const setup& in_child) {
  // Made before the fork: the child only calls what is safe after it.
  std::vector<std::string> copies = argv;
  // Points into the strings of copies, which must stay unchanged until execvp.
  std::vector<char*> args;
  for (std::string& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  if (args.size() < 2) throw std::invalid_argument("child_process: no program");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // none left behind by a test that crashed
    if (in_child) in_child();
    execvp(args[0], args.data());
    _exit(127);
  }
}

child_process::~child_process() {
  stop();
}

void child_process::signal(int sig) const {
  if (pid_ > 0 && status_ < 0) kill(pid_, sig);
}

int child_process::wait(std::chrono::milliseconds timeout) {
  eventually(
      [&] {
        int st;
        if (status_ < 0 && pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) status_ = status_of(st);
        return status_ >= 0;
      },
      timeout, std::chrono::milliseconds(2));
  return status_;
}

int child_process::stop(int sig) {
  if (pid_ <= 0 || status_ >= 0) return status_;
  kill(pid_, sig);
  int st;
  if (waitpid(pid_, &st, 0) == pid_) status_ = status_of(st);
  return status_;
}

}  // namespace test_support
