// A write to a descriptor that never waits: what it takes now goes, the
// rest is the caller's to keep for later.
#pragma once

#include <cstddef>

namespace host {

// Writes what `fd` takes now of `data`, through interrupted calls; returns
// how much it took. `error` is 0 when it took all, or no more for now
// (EAGAIN); else the errno of the failed write (EIO for one that wrote
// nothing).
size_t write_some(int fd, const char* data, size_t size, int& error);

}  // namespace host
