// Deadlines on the machine's clock, in the forms the host's waits take.
#pragma once

#include <time.h>

#include <chrono>

#include "platform/pc/clock.h"

namespace host {

// What is left from now until `deadline`; none if it has passed.
inline timespec time_left_until(pc::clock::time_point deadline) {
  pc::clock::time_point now = pc::clock::now();
  auto left = deadline > now ? deadline - now : pc::clock::duration::zero();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace host
