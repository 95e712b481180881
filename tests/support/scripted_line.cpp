/*
 * Queues bytes from the test thread for the machine to receive, and records what the machine sends
 * and sets. One mutex guards the queue and the records, while an eventfd, the bell, makes the
 * descriptor from wait() readable. A push queues and then rings, service() silences the bell, and
 * receive() takes one byte per call.
 */
#include "tests/support/scripted_line.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace test_support {

scripted_line::scripted_line(pc::clock::duration transit)
    : transit_(transit), bell_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
scripted_line::~scripted_line() {
  close(bell_);
}

void scripted_line::push(uint8_t value, uint8_t marks) {
  {
    std::lock_guard g(lock_);
    incoming_.push_back({value, marks});
  }
  // Rung after the bytes are queued, so that a machine woken by it finds them.
  ring_bell();
}

// All at once, as a far end's write arrives: the machine never wakes to
// find half of it.
void scripted_line::push(const std::vector<uint8_t>& values) {
  {
    std::lock_guard g(lock_);
    for (uint8_t v : values) incoming_.push_back({v, 0});
  }
  ring_bell();
}

void scripted_line::ring_bell() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(bell_, &one, sizeof one);
}

// Returns a copy made under the lock, so the test can inspect it while the machine goes on
// sending.
std::vector<uint8_t> scripted_line::sent() const {
  std::lock_guard g(lock_);
  return sent_;
}
std::vector<pc::frame> scripted_line::frames() const {
  std::lock_guard g(lock_);
  return frames_;
}
std::vector<bool> scripted_line::breaks() const {
  std::lock_guard g(lock_);
  return breaks_;
}
std::vector<std::pair<bool, bool>> scripted_line::modem_controls() const {
  std::lock_guard g(lock_);
  return modem_;
}

pc::io_wait scripted_line::wait() {
  return {bell_, POLLIN, pc::clock::time_point::max()};
}

// One read resets the count to 0 however many pushes rang: three pushes leave 3, then 0. Unread,
// the bell would stay readable and end every poll at once.
void scripted_line::service(short) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = read(bell_, &count, sizeof count);
}

bool scripted_line::receive(pc::rx_byte& out) {
  std::lock_guard g(lock_);
  if (incoming_.empty()) return false;
  out = incoming_.front();
  incoming_.pop_front();
  return true;
}

void scripted_line::transmit(uint8_t byte) {
  std::lock_guard g(lock_);
  sent_.push_back(byte);
}
void scripted_line::set_frame(const pc::frame& f) {
  std::lock_guard g(lock_);
  frames_.push_back(f);
}
void scripted_line::set_break(bool on) {
  std::lock_guard g(lock_);
  breaks_.push_back(on);
}
void scripted_line::set_modem_control(bool dtr, bool rts) {
  std::lock_guard g(lock_);
  modem_.emplace_back(dtr, rts);
}

}  // namespace test_support
