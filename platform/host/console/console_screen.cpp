#include "platform/host/console/console_screen.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/base/notice.h"

namespace host {

console_screen::console_screen(int fd) : fd_(fd) {}

console_screen::~console_screen() {
  ::close(fd_);
}

pc::io_wait console_screen::wait() const {
  bool waiting = !queue_.empty() && !gone_;
  return {fd_, static_cast<short>(waiting ? pc::io_out : 0), pc::clock::time_point::max()};
}

void console_screen::service(short) {
  size_t n = write_some(reinterpret_cast<const uint8_t*>(queue_.data()), queue_.size());
  queue_.erase(0, n);
}

void console_screen::send(const char* text, size_t n) {
  if (n == 0) return;
  mid_line_ = text[n - 1] != '\n';
  size_t taken = queue_.empty() ? write_some(reinterpret_cast<const uint8_t*>(text), n) : 0;
  if (!gone_) queue_.append(text + taken, n - taken);
}

size_t console_screen::put(const uint8_t* bytes, size_t n) {
  if (n == 0) return 0;
  if (views_.settings().any() || views_.break_pending()) {
    // Views turn a byte into more; all of it is taken while there is room.
    if (queue_.size() >= queue_limit) return 0;
    rendered_.clear();
    views_.render(bytes, n, std::chrono::system_clock::now(), rendered_);
    send(rendered_.data(), rendered_.size());
    return n;
  }
  mid_line_ = bytes[n - 1] != '\n';
  views_.shown_plain(!mid_line_);
  size_t taken = queue_.empty() ? write_some(bytes, n) : 0;
  if (taken == n) return n;
  size_t room = queue_limit - std::min(queue_limit, queue_.size());
  size_t queued = std::min(room, n - taken);
  queue_.append(reinterpret_cast<const char*>(bytes + taken), queued);
  return taken + queued;
}

void console_screen::echo(const uint8_t* bytes, size_t n) {
  if (queue_.size() >= echo_limit) return;
  rendered_.clear();
  views_.render_echo(bytes, n, std::chrono::system_clock::now(), rendered_);
  send(rendered_.data(), rendered_.size());
}

void console_screen::beep() {
  control("\a");
}

void console_screen::control(const char* bytes) {
  bool was_mid_line = mid_line_;
  send(bytes, strlen(bytes));
  mid_line_ = was_mid_line;
}

void console_screen::say(const std::string& line) {
  std::string text = mid_line_ ? "\r\n" + line + "\n" : line + "\n";
  send(text.data(), text.size());
  views_.at_line_start();
}

void console_screen::show(const std::string& text) {
  send(text.data(), text.size());
  if (!text.empty() && text.back() == '\n') views_.at_line_start();
}

void console_screen::end_line() {
  if (mid_line_ && isatty(fd_)) send("\r\n", 2);
}

size_t console_screen::write_some(const uint8_t* bytes, size_t n) {
  if (gone_) return n;
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, bytes + done, n - done);
    if (w > 0) {
      if (asked_) look_for_queries(bytes + done, static_cast<size_t>(w));
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      break;
    } else {
      gone_ = true;  // nobody to show it to: what comes is let go
      queue_.clear();
      return n;
    }
  }
  return done;
}

// A query may be split between writes: what was seen of it is kept.
void console_screen::look_for_queries(const uint8_t* bytes, size_t n) {
  static constexpr uint8_t query[] = {0x1B, '[', '6', 'n'};
  for (size_t i = 0; i < n; ++i) {
    if (query_seen_ == 0) {
      const void* esc = memchr(bytes + i, 0x1B, n - i);
      if (!esc) return;
      i = static_cast<size_t>(static_cast<const uint8_t*>(esc) - bytes);
    }
    if (bytes[i] == query[query_seen_]) {
      if (++query_seen_ == sizeof query) {
        query_seen_ = 0;
        asked_();
      }
    } else {
      query_seen_ = bytes[i] == 0x1B ? 1 : 0;
    }
  }
}

std::unique_ptr<console_screen> open_screen(bool views_on) {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0 || (S_ISREG(st.st_mode) && !views_on)) return nullptr;
  // A description of its own, so that being non-blocking does not reach
  // the shell that shares the terminal. Where the path cannot be opened
  // again (a socket), a copy of the descriptor has to do.
  int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  return std::make_unique<console_screen>(fd);
}

ssize_t console_screen::write_program_output(void* self, const char* buffer, size_t n) {
  auto* screen = static_cast<console_screen*>(self);
  if (screen->machine_) {
    screen->in_program_write_ = true;
    screen->machine_->screen_write(reinterpret_cast<const uint8_t*>(buffer), n);
    screen->in_program_write_ = false;
  }
  return static_cast<ssize_t>(n);
}

void console_screen::before_sleep() {
  if (program_stream_ && !in_program_write_) fflush(program_stream_);
}

void console_screen::take_program_output(pc::machine& m) {
  cookie_io_functions_t functions{nullptr, write_program_output, nullptr, nullptr};
  FILE* stream = fopencookie(this, "w", functions);
  if (!stream) return;
  setvbuf(stream, nullptr, _IOFBF, BUFSIZ);
  // The program writes its screen a byte at a time from one thread: the
  // stream need not take a lock for each.
  __fsetlocking(stream, FSETLOCKING_BYCALLER);
  machine_ = &m;
  program_stream_ = stream;
  stdout = stream;
}

void console_screen::finish_program_output(pc::clock::duration grace) {
  if (!machine_) return;
  machine_->closing(grace);
  fflush(program_stream_);
  end_line();
  in_program_write_ = true;  // what the drain's sleeps would flush is already out
  machine_->drain_screen();
  in_program_write_ = false;
  route_notices(nullptr);
  program_stream_ = nullptr;
  machine_ = nullptr;
}

}  // namespace host
