// loop://: a loopback plug on the port. What is sent comes back.
#pragma once

#include <memory>

#include "platform/pc/line.h"

namespace host {

std::unique_ptr<pc::line> open_loopback();

}  // namespace host
