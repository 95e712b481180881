// Opening a tty for a line: its node opened without making it the
// controlling terminal, checked to be a tty with a UART behind it, and taken
// for this program alone (flock and TIOCEXCL). A refusal comes back as one
// line saying why; asked to, it says who holds the device (tty_holders.h) or
// how to get into the group that owns it. Include <asm/termbits.h> before
// this (glibc's <termios.h> defines the same names differently and must stay
// out).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/host/lines/tty_identity.h"

namespace host {

// A tty as opened, and what sysfs knows of it.
struct opened_tty {
  int fd = -1;
  termios2 found{};  // its settings as found
  dev_t rdev = 0;
  bool known = false;  // sysfs knows the tty: `identity` is read
  tty_identity identity;
};

// Opens `path` and takes it for this program alone: true, or false and why
// not. With `serial_only`, a tty that is not a serial port is closed again
// untouched. With `explain`, a refusal says what helps and who holds the device.
bool open_tty(const std::string& path, const host_roots& roots, bool serial_only, bool explain,
              opened_tty& out, std::string& error);

}  // namespace host
