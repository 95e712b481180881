#include "platform/host/session/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

int open_pidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

std::string program_end::words() const {
  return (signalled ? "was ended by signal " : "exited with status ") + std::to_string(code);
}

bool program_run::installed(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(at, colon - at);
    if (dir.empty()) dir = ".";
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    at = colon + 1;
  }
  return false;
}

void program_run::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // It may hold the line's last bytes a moment; then it is made to go.
    for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  close_fds();
  done_told_ = true;
}

bool program_run::start(const std::vector<std::string>& argv, std::function<void()> output,
                        ended done, std::string& error) {
  // The third pipe tells why the exec failed; it closes unwritten on success.
  int in[2], out[2], exec_error[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    error = strerror(errno);
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = strerror(errno);
    close(in[0]);
    close(in[1]);
    return false;
  }
  if (pipe2(exec_error, O_CLOEXEC) != 0) {
    error = strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // As a program started from a shell: no signal blocked or ignored that
    // serterm blocks or ignores for itself. The handlers go first: a signal
    // sent to it already (a cancel typed at once) must reach the program,
    // not serterm's own handler in this copy of it.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execvp(args[0], args.data());
    int why = errno;
    (void)!write(exec_error[1], &why, sizeof why);
    _exit(127);
  }
  int fork_error = errno;
  close(in[0]);
  close(out[1]);
  close(exec_error[1]);
  int why = 0;
  ssize_t told = pid < 0 ? 0 : read(exec_error[0], &why, sizeof why);
  while (told < 0 && errno == EINTR) told = read(exec_error[0], &why, sizeof why);
  close(exec_error[0]);
  if (pid < 0 || told == sizeof why) {
    error = strerror(pid < 0 ? fork_error : why);
    if (pid > 0) waitpid(pid, nullptr, 0);
    close(in[1]);
    close(out[0]);
    return false;
  }
  pid_ = pid;
  to_fd_ = in[1];
  from_fd_ = out[0];
  fcntl(to_fd_, F_SETFL, O_NONBLOCK);
  fcntl(from_fd_, F_SETFL, O_NONBLOCK);
  pidfd_ = open_pidfd(pid);  // without one (an old kernel), the end shows as its output's
  to_program_.clear();
  from_program_.clear();
  end_ = {};
  done_told_ = false;
  output_ = std::move(output);
  done_ = std::move(done);
  return true;
}

void program_run::cancel() {
  if (pid_ > 0) kill(pid_, SIGINT);
}

pc::clock::time_point program_run::before_sleep(std::vector<pc::wait_slot>& slots) {
  if (!running()) return pc::clock::time_point::max();  // nothing to wait on, nothing added
  // Three slots while it runs, so that after_sleep knows which is which.
  bool room = from_program_.size() < buffer_limit;
  slots.push_back({room ? from_fd_ : -1, pc::io_in, 0});
  slots.push_back({to_program_.empty() ? -1 : to_fd_, pc::io_out, 0});
  slots.push_back({pidfd_, pc::io_in, 0});
  // Ended, and its last output taken: told at once.
  if (!done_told_ && pid_ < 0 && from_fd_ < 0 && from_program_.empty()) {
    return pc::clock::now();  // not min(): the machine takes now - deadline as its lateness
  }
  return pc::clock::time_point::max();
}

void program_run::after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point) {
  if (n < 3) return;
  const bool had_room = has_room();
  if (slots[0].revents) read_output();
  if (slots[1].revents) write_input();
  if (slots[2].revents) reap();
  if (!to_program_.empty()) write_input();
  // Bytes for the line, or room again for what the line holds back.
  if ((!from_program_.empty() || (!had_room && has_room())) && output_) output_();
  if (pidfd_ < 0 && from_fd_ < 0 && pid_ > 0) reap();  // no pidfd: its output's end tells
  if (!done_told_ && pid_ < 0 && from_fd_ < 0 && from_program_.empty()) {
    done_told_ = true;
    if (done_) done_(end_);
  }
}

void program_run::read_output() {
  char buffer[4096];
  while (from_fd_ >= 0 && from_program_.size() < buffer_limit) {
    ssize_t n = read(from_fd_, buffer, sizeof buffer);
    if (n > 0) {
      from_program_.append(buffer, static_cast<size_t>(n));
      if (watch_) {
        for (ssize_t i = 0; i < n; ++i) watch_(false, static_cast<uint8_t>(buffer[i]));
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      close(from_fd_);  // its end: everything it wrote has been read
      from_fd_ = -1;
    }
  }
}

void program_run::write_input() {
  while (to_fd_ >= 0 && !to_program_.empty()) {
    ssize_t n = write(to_fd_, to_program_.data(), to_program_.size());
    if (n > 0) {
      to_program_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      to_program_.clear();  // it no longer reads: what the line brings is let go
      return;
    }
  }
}

void program_run::reap() {
  if (pid_ <= 0) return;
  int status = 0;
  pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got != pid_) return;
  pid_ = -1;
  end_.signalled = !WIFEXITED(status);
  end_.code = end_.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  if (to_fd_ >= 0) close(to_fd_);
  to_fd_ = -1;
  to_program_.clear();
  read_output();  // what it wrote before it ended is still the line's
}

void program_run::close_fds() {
  for (int* fd : {&pidfd_, &to_fd_, &from_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace host
