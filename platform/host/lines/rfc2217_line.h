// Lines across the network: rfc2217://HOST:PORT, a serial port on a port
// server (ser2net and the like) spoken to with Telnet COM-PORT-OPTION.
//
// Bytes go both ways as they are (Telnet BINARY, IAC doubled on the wire).
// The speed, frame, break, DTR and RTS the program sets are sent to the
// server as they change, never waited on; the server's line-state notices
// (overrun, parity, framing, break) come back as marks on received bytes.
// A server that answers a setting with another value is told of in one
// notice; one that refuses COM-PORT-OPTION still carries the bytes. A
// connection that drops is made again as for socket:// (see tcp_link.h),
// and the settings are sent again.
#pragma once

#include <memory>
#include <string>

#include "platform/host/lines/host_line.h"
#include "platform/host/base/notice.h"
#include "platform/pc/line.h"

namespace host {

// On failure returns nullptr and sets `error` to one line naming HOST:PORT
// and the reason.
std::unique_ptr<host_line> open_rfc2217_line(const std::string& host, const std::string& port,
                                             std::string& error,
                                             notice_sink tell = stderr_notices());

}  // namespace host
