// Waiting in a test: the time left until a deadline, in the milliseconds
// poll(2) takes, and a bounded wait for a condition.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace test_support {

using deadline_clock = std::chrono::steady_clock;

// From now until `deadline`, rounded up so that a wait this long does not
// end before it; 0 once it has passed.
inline int ms_until(deadline_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - deadline_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() < INT_MAX ? static_cast<int>(left.count()) : INT_MAX;
}

// Asks `done` until it holds, every `step`, for at most `timeout`; whether
// it came to hold.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = deadline_clock::now() + timeout;
  while (!done()) {
    int left = ms_until(end);
    if (left == 0) return false;
    std::this_thread::sleep_for(std::min(step, std::chrono::milliseconds(left)));
  }
  return true;
}

}  // namespace test_support
