// The machine's sense of time: the host's monotonic clock, and the pace of a
// counted poll.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc {

using clock = std::chrono::steady_clock;

// One poll of a counted wait, as long as a polling loop took on a PC/XT: a
// poll limit of 1,025 polls is then about 20.5 ms.
constexpr std::chrono::nanoseconds default_poll_time{20'000};
// The polls a quiet time lasts: the driver's counted wait gives up on its
// 1,025th look. --quiet-time MS sets a poll to MS / 1,025.
constexpr int polls_per_quiet_time = 1025;

// The crystal of the PC's serial port: 1.8432 MHz, 16 cycles a bit at
// divisor 1, so 115200 / divisor baud.
constexpr uint32_t pc_crystal_hz = 1'843'200;

}  // namespace pc
