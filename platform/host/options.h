// The command line: serterm [-b RATE] [--quiet-time MS] [LINE].
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc/clock.h"

namespace host {

struct options {
  uint32_t baud = 0;  // 0: the PC's own serial port, at the rate the program sets
  pc::clock::duration poll_time = pc::default_poll_time;
  const char* line = nullptr;  // none: the default
};

enum class parsed { run, help, version, list, bad };

// The limits users may ask for.
constexpr uint32_t lowest_baud = 50, highest_baud = 4'000'000;
constexpr double shortest_quiet_ms = 1, longest_quiet_ms = 1000;

// Reads argv into `out`. On `bad`, `problem` is one line naming the option
// and the value.
parsed parse_options(int argc, char* argv[], options& out, std::string& problem);

}  // namespace host
