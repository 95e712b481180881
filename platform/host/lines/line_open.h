// LINE as users write it for serial tools: a device path, loop://,
// socket://HOST:PORT or rfc2217://HOST:PORT.
#pragma once

#include <memory>
#include <string>

#include "platform/host/base/notice.h"
#include "platform/host/lines/host_line.h"
#include "platform/pc/line.h"

namespace host {

enum class line_error { none, usage, unavailable };

// Whether LINE is written as one of the forms (a device path is, until it
// is opened); `why` says what is wrong with it, as a usage error.
bool line_name_usable(const std::string& name, std::string& why);

// Opens LINE; on failure returns nullptr, the kind of failure, and one line of text.
// Every line's notices go to `tell`.
std::unique_ptr<host_line> open_line(const std::string& name, line_error& kind, std::string& error,
                                     const notice_sink& tell = stderr_notices());

}  // namespace host
