// LINE as users write it for serial tools: a device path, loop://,
// socket://HOST:PORT or rfc2217://HOST:PORT; and replay://TRACE.
#pragma once

#include <memory>
#include <string>

#include "platform/host/base/notice.h"
#include "platform/host/lines/host_line.h"
#include "platform/pc/line.h"

namespace host {

// not_a_trace: replay://FILE names a file that is not a trace.
enum class line_error { none, usage, unavailable, not_a_trace };

// Whether LINE is written as one of the forms (a device path is, until it
// is opened); `why` says what is wrong with it, as a usage error.
bool line_name_usable(const std::string& name, std::string& why);

// Opens LINE; on failure returns nullptr, the kind of failure, and one line of text.
// Every line's notices go to `tell`. A replay:// line plays its trace
// `replay_speed` times faster.
std::unique_ptr<host_line> open_line(const std::string& name, line_error& kind, std::string& error,
                                     const notice_sink& tell = stderr_notices(),
                                     double replay_speed = 1);

}  // namespace host
