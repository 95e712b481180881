/*
 * Serves a line from the test's own thread: drive asks the line what it waits for, polls that, and
 * calls service when the descriptor is ready or the line's deadline has passed.
 */
#include "tests/support/line_driver.h"

#include <poll.h>

#include <algorithm>

#include "tests/support/deadline.h"

namespace test_support {

using namespace std::chrono_literals;

bool drive(pc::line& line, const std::function<bool()>& done, std::chrono::milliseconds timeout,
           int* ready) {
  auto end = pc::clock::now() + timeout;
  while (!done()) {
    auto now = pc::clock::now();
    if (now >= end) return false;
    pc::io_wait w = line.wait();
    pollfd p{w.fd, w.events, 0};
    short revents = 0;
    // Without a descriptor poll gets a count of 0 and merely sleeps, 20 ms at most so that done is
    // asked again.
    if (poll(&p, w.fd >= 0 ? 1 : 0, ms_until(std::min({w.deadline, end, now + 20ms}))) > 0) {
      revents = p.revents;
    }
    if (revents != 0 && ready) ++*ready;
    // A passed deadline alone calls service with revents 0.
    if (revents != 0 || pc::clock::now() >= w.deadline) line.service(revents);
  }
  return true;
}

void transmit(pc::line& line, const std::string& bytes) {
  for (char c : bytes) line.transmit(static_cast<uint8_t>(c));
}

std::string take_all(pc::line& line, std::vector<pc::rx_byte>* marked) {
  std::string s;
  for (pc::rx_byte b; line.receive(b);) {
    s += static_cast<char>(b.value);
    if (marked) marked->push_back(b);
  }
  return s;
}

}  // namespace test_support
