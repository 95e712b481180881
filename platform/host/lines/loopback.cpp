#include "platform/host/lines/loopback.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace host {

namespace {

class loopback_line final : public host_line {
 public:
  explicit loopback_line(int bell) : bell_(bell) {}
  ~loopback_line() override { close(bell_); }

  pc::io_wait wait() override { return {bell_, POLLIN, pc::clock::time_point::max()}; }

  void service(short) override {
    uint64_t count;
    // Only wakes the machine: how often it rang does not matter.
    [[maybe_unused]] ssize_t n = read(bell_, &count, sizeof count);
  }

  bool receive(pc::rx_byte& out) override {
    if (returning_.empty()) return false;
    out = returning_.front();
    returning_.pop_front();
    return true;
  }

  // TX wired to RX: a byte comes back as it goes out.
  pc::clock::duration transit() const override { return pc::clock::duration::zero(); }
  bool ready_to_send() const override { return returning_.size() < returning_limit; }
  void transmit(uint8_t byte) override { give_back({byte, 0}); }

  // TX wired to RX: a break sent is a break received.
  void set_break(bool on) override {
    if (on) give_back({0, pc::rx_break});
  }
  void set_frame(const pc::frame&) override {}
  void set_modem_control(bool, bool) override {}
  const char* kind() const override { return "loop://"; }

 private:
  void give_back(pc::rx_byte b) {
    // The receiver takes bytes at the pace they were sent, so this stays
    // short; the bound is only a guard.
    if (returning_.size() >= returning_limit) return;
    returning_.push_back(b);
    uint64_t one = 1;
    // A counter that is already rung needs no more.
    [[maybe_unused]] ssize_t n = write(bell_, &one, sizeof one);
  }

  static constexpr size_t returning_limit = 65536;
  int bell_;
  std::deque<pc::rx_byte> returning_;
};

}  // namespace

std::unique_ptr<host_line> open_loopback(std::string& error) {
  int bell = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (bell < 0) {
    error = std::string("loop://: ") + strerror(errno);
    return nullptr;
  }
  return std::make_unique<loopback_line>(bell);
}

}  // namespace host
