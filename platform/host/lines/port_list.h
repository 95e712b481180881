// `serterm --list`: the serial ports of this machine, one a line.
#pragma once

#include <string>

#include "platform/host/lines/tty_identity.h"

namespace host {

// Writes the ports to `out`, one a line: the path, the driver, for USB the
// vendor:product, maker, product name and serial number, the
// /dev/serial/by-id name where it has one, and who has it open. With none,
// writes one line to `err` that says so and where to look. Returns the exit
// status: 0 with ports, 1 without.
// `marked` (a path) is the one --auto-connect takes: its line says so.
int list_ports(const host_roots& roots, std::string& out, std::string& err,
               const std::string& marked = "");

}  // namespace host
