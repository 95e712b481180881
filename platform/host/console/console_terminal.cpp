/*
 * Decides by device number whether a path leads to the console's own terminal, first resolving
 * /dev/tty to the terminal behind it.
 */
#include "platform/host/console/console_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace host {

dev_t terminal_device(int fd) {
  struct stat st;
  if (!isatty(fd) || fstat(fd, &st) != 0) return 0;
  // On a descriptor opened through /dev/tty, fstat gives 5,0; the ioctl names the real terminal.
  unsigned int real;
  if (ioctl(fd, TIOCGDEV, &real) == 0) return static_cast<dev_t>(real);
  return st.st_rdev;
}

bool is_console_device(dev_t rdev) {
  if (rdev == 0) return false;
  int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  dev_t controlling = tty >= 0 ? terminal_device(tty) : 0;
  if (tty >= 0) close(tty);
  dev_t device = rdev == makedev(5, 0) ? controlling : rdev;  // 5,0: /dev/tty
  if (device == 0) return false;  // no controlling terminal: opening it says so
  bool same = device == controlling;
  // The standard streams may sit on a terminal other than the controlling one, or there may be no
  // controlling one.
  for (int fd = 0; fd <= 2 && !same; ++fd) same = terminal_device(fd) == device;
  return same;
}

bool is_the_console(const char* path) {
  struct stat st;
  if (strstr(path, "://") || stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return is_console_device(st.st_rdev);
}

}  // namespace host
