// Lines across the network: socket://HOST:PORT, raw TCP, on a tcp_link
// (tcp_link.h: the connection made, lost and made again).
#pragma once

#include <memory>
#include <string>

#include "platform/host/lines/host_line.h"
#include "platform/host/base/notice.h"

namespace host {

// socket://HOST:PORT: bytes both ways as they are, TCP_NODELAY on. The frame,
// break and modem lines have nothing to go to. On failure returns nullptr and
// sets `error` to one line naming HOST:PORT and the reason.
std::unique_ptr<host_line> open_tcp_line(const std::string& host, const std::string& port,
                                         std::string& error, notice_sink tell = stderr_notices());

}  // namespace host
