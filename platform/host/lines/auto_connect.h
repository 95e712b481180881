// --auto-connect: with no LINE, the serial port that appeared last (by the
// time its node was made), or the next one plugged in. When it goes away,
// `latest` takes the newest one present again and `new` waits for the next;
// each taken is one notice and gets the settings the line was given.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/base/notice.h"
#include "platform/host/lines/host_line.h"
#include "platform/host/lines/tty_identity.h"

namespace host {

enum class auto_connect { latest, next };

// The serial ports present, newest node first: their paths under roots.dev.
std::vector<std::string> serial_ports_newest_first(const host_roots& roots);

// The line; `taken` is the path it opened at once, or empty when it waits
// (`new`, or no port to be had yet).
std::unique_ptr<host_line> open_auto_connect(auto_connect how, std::string& taken,
                                             const host_roots& roots = host_roots{},
                                             notice_sink tell = stderr_notices());

}  // namespace host
