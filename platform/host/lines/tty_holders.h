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

// Who holds the device at `path` (a link to it is fine) for "in use by ...":
// the holder of its lock where /proc/locks shows one, or else whoever has it
// open. Empty when that is nobody /proc shows, or this very process.
std::string tty_holder_text(const host_roots& roots, const std::string& path);

// "PID 812 (ModemManager)", and more of them joined with ", ".
std::string holder_list(const std::vector<tty_holder>& holders);

}  // namespace host
