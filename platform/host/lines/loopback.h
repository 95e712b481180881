// loop://: a loopback plug on the port. What is sent comes back.
#pragma once

#include <memory>
#include <string>

#include "platform/host/lines/host_line.h"

namespace host {

// On failure (no descriptor for its doorbell) returns nullptr and says why.
std::unique_ptr<host_line> open_loopback(std::string& error);

}  // namespace host
