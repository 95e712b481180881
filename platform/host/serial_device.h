// A serial device (a tty: a UART port, a USB adapter, a pty) as the line
// behind a modelled UART.
//
// The device is held exclusively while open (flock and TIOCEXCL), runs raw
// with the frame the program set, and gets back the settings it was found
// with when the line is destroyed. A device that vanishes (an adapter pulled
// out, the far side of a pty closed) is waited for and taken up again, with
// the program's settings, when it comes back.
#pragma once

#include <memory>
#include <string>

#include "platform/pc/line.h"

namespace host {

// Opens the device at `path`, raw at 9600 8N1 with DTR and RTS raised. On
// failure returns nullptr and sets `error` to one line saying why, e.g.
// "/dev/ttyS9: No such file or directory".
std::unique_ptr<pc::line> open_serial_device(const std::string& path, std::string& error);

// Puts back the settings every open serial device was first found with.
// Async-signal-safe: for a fatal-signal handler, the line objects stay as
// they are.
void serial_device_emergency_restore();

}  // namespace host
