#include "platform/host/console/tty_console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/base/notice.h"

namespace host {

namespace {

// Kept in plain static storage so that a signal handler can put it back.
struct termios found_termios;
int found_fd = -1;

uint8_t erase_char_of(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) == 0 && t.c_cc[VERASE] != _POSIX_VDISABLE) return t.c_cc[VERASE];
  return 0x7F;
}

}  // namespace

tty_console::tty_console(int fd) : fd_(fd), is_tty_(isatty(fd)), decoder_(erase_char_of(fd)) {
  if (is_tty_ && tcgetattr(fd, &found_termios) == 0) {
    found_fd = fd;
    make_raw();
  }
}

tty_console::~tty_console() {
  restore();
}

void tty_console::make_raw() {
  if (found_fd < 0) return;
  struct termios raw = found_termios;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // A terminal that refuses stays as it was: keys still come, cooked.
  (void)tcsetattr(fd_, TCSANOW, &raw);
}

void tty_console::restore() {
  if (found_fd >= 0) tcsetattr(found_fd, TCSADRAIN, &found_termios);
}

void tty_console::emergency_restore() {
  if (found_fd >= 0) tcsetattr(found_fd, TCSANOW, &found_termios);
}

pc::io_wait tty_console::wait() const {
  if (ended_) return {-1, 0, decoder_.deadline()};
  return {fd_, pc::io_in, decoder_.deadline()};
}

void tty_console::keyboard_full() {
  if (told_full_) return;
  told_full_ = true;
  notice("the keyboard buffer is full: keys typed ahead of the line are dropped");
}

bool tty_console::service(short revents) {
  pc::clock::time_point now = pc::clock::now();
  if (revents & POLLIN) {
    uint8_t bytes[512];
    ssize_t n = read(fd_, bytes, sizeof bytes);
    if (n > 0) {
      decoder_.feed(bytes, static_cast<size_t>(n), now);
      return true;  // more may follow at once: time out a lone Esc only when none does
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // End of input: a terminal that hung up, or a pipe or file that ran out.
    ended_ = true;
    decoder_.expire(pc::clock::time_point::max());
    return !is_tty_;
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    ended_ = true;
    decoder_.expire(pc::clock::time_point::max());
    return !is_tty_;
  }
  decoder_.expire(now);
  return true;
}

}  // namespace host
