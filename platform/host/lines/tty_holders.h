// Which other programs have a device open, as /proc tells it: for "in use by
// PID 812 (ModemManager)". /proc shows another user's open files to root
// only, so for anyone else this may find nobody.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/host/lines/tty_identity.h"

namespace host {

struct tty_holder {
  pid_t pid = 0;
  std::string command;  // its comm: ModemManager, picocom, ...
};

// The processes other than this one with `device` open, `device` being the
// node's own path as /proc/PID/fd shows it (/dev/ttyUSB0, not a link to it).
std::vector<tty_holder> tty_openers(const host_roots& roots, const std::string& device);

// Why the device at `path` (a link to it is fine) is busy, for "Device or
// resource busy (...)": "in use by PID 812 (ModemManager)", the holder of
// its lock where /proc/locks shows one that is alive, or else whoever has it
// open (of a pty, not counting who holds its other end); a lock whose taker
// has ended and nobody has it open; a pty left exclusive by a program that
// ended without clearing the flag; or "in use by another program" when
// /proc shows nobody (another user's processes, or this very one).
std::string tty_busy_detail(const host_roots& roots, const std::string& path);

// "PID 812 (ModemManager)", and more of them joined with ", "; the names
// with their control characters escaped.
std::string holder_list(const std::vector<tty_holder>& holders);

}  // namespace host
