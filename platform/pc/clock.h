// The machine's sense of time: the host's monotonic clock, and the pace of a
// counted poll.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc {

using clock = std::chrono::steady_clock;

// The polls a quiet time lasts. The driver's counted wait gives up when,
// after a poll, its count already stands at its limit of 1,024: the 1,025th
// look ends it, after 1,024 polls. --quiet-time MS sets a poll to MS / 1,024.
constexpr int polls_per_quiet_time = 1024;
// One poll of a counted wait, as long as a polling loop took on a PC/XT: a
// quiet time of 1,024 polls is then 20.48 ms.
constexpr std::chrono::nanoseconds default_poll_time{20'000};

// The crystal of the PC's serial port: 1.8432 MHz, 16 cycles a bit at
// divisor 1, so 115200 / divisor baud.
constexpr uint32_t pc_crystal_hz = 1'843'200;

}  // namespace pc
