// The files the program opens through file_open (platform.h): how what it
// writes reaches them on time.
#pragma once

#include <chrono>

#include "platform/pc/line.h"

namespace host {

// The longest that written bytes wait in a stream's buffer.
constexpr std::chrono::milliseconds file_flush_interval{100};

// Hands to its file every stream that has held unwritten bytes for
// file_flush_interval or more. Returns when it must be called next:
// time_point::max() while no stream holds any, so an idle program never wakes
// for it. For the machine's waits, on the foreground, before and after each.
pc::clock::time_point flush_due_files(pc::clock::time_point now);

}  // namespace host
