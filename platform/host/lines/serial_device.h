// A serial device (a tty: a UART port, a USB adapter, a pty) as the line
// behind a modelled UART.
//
// The device is held exclusively while open (flock and TIOCEXCL), runs raw
// with the frame the program set, and gets back the settings it was found
// with when the line is destroyed. A line that vanishes comes back only as
// itself, taken up again with the program's settings: a path that is a link
// (a socat link, /dev/serial/by-id/...) when the link is made again; the node
// of a serial port (/dev/ttyUSB0) when a serial port appears there again. A
// tty that is not a serial port (a pty, a virtual console), reached by its
// own node, never comes back: its name goes to the next terminal opened.
#pragma once

#include <memory>
#include <string>

#include "platform/host/lines/host_line.h"
#include "platform/host/lines/tty_identity.h"
#include "platform/host/base/notice.h"
#include "platform/pc/line.h"

namespace host {

// Opens the device at `path`, raw at 9600 8N1 with DTR and RTS raised. On
// failure returns nullptr and sets `error` to one line saying why, e.g.
// "/dev/ttyS9: No such file or directory". `roots` say where sysfs and /proc
// are, for what is known of the device and who else holds it; `tell` takes
// the line's notices (lost, back, a setting it does not take).
std::unique_ptr<host_line> open_serial_device(const std::string& path, std::string& error,
                                              const host_roots& roots = host_roots{},
                                              notice_sink tell = stderr_notices());

// Puts back the settings every open serial device was first found with.
// Async-signal-safe: for a fatal-signal handler, the line objects stay as
// they are.
void serial_device_emergency_restore();

}  // namespace host
