/*
 * Carries a modelled UART's bytes over a raw TCP connection. Polling drives it: wait() names the
 * socket events or retry time, and service() moves arriving bytes through the link's callback into
 * a queue that receive() empties one at a time. Sent bytes go straight to the link, which does its
 * own queueing.
 */
#include "platform/host/lines/tcp_line.h"

#include <poll.h>

#include <deque>
#include <utility>

#include "platform/host/lines/tcp_link.h"

namespace host {

namespace {

class tcp_line final : public host_line {
 public:
  tcp_line(const std::string& host, const std::string& port, notice_sink tell)
      : link_(
            host, port,
            [this](const uint8_t* data, size_t n) {
              // No limit is checked here: a lost connection's last bytes all land in the queue,
              // even past receive_limit.
              received_.insert(received_.end(), data, data + n);
            },
            std::move(tell)) {}
  tcp_link& link() { return link_; }

  pc::io_wait wait() override { return link_.wait(received_.size() < tcp_link::receive_limit); }

  void service(short revents) override {
    // Room is worked out anew for each read, as the callback fills the queue: 16000 bytes held
    // leave 384.
    if (revents & POLLIN)
      link_.read_while([this] { return room_left(received_.size(), tcp_link::receive_limit); });
    link_.service(revents);
  }

  bool receive(pc::rx_byte& out) override {
    if (received_.empty()) return false;
    out = {received_.front(), 0};
    received_.pop_front();
    return true;
  }

  bool ready_to_send() const override {
    // A line that is down still takes bytes, so the transmitter never stalls; transmit() counts
    // them as lost. When up, 65535 queued bytes leave room for exactly one more.
    return !link_.up() || link_.queued() < tcp_link::send_limit;
  }
  bool holds_unsent() const override { return link_.up() && link_.queued() > 0; }

  void transmit(uint8_t byte) override {
    link_.write(&byte, 1);
    if (!link_.up()) link_.count_lost(1);  // it was down, or this byte found it gone
  }

  // Nothing at the far end of a raw socket takes these: they stay in the model.
  void set_frame(const pc::frame&) override {}
  void set_break(bool) override {}
  void set_modem_control(bool, bool) override {}
  const char* kind() const override { return "socket://"; }
  bool up() const override { return link_.up(); }

 private:
  tcp_link link_;
  std::deque<uint8_t> received_;
};

}  // namespace

std::unique_ptr<host_line> open_tcp_line(const std::string& host, const std::string& port,
                                         std::string& error, notice_sink tell) {
  auto line = std::make_unique<tcp_line>(host, port, std::move(tell));
  if (!line->link().open(error)) return nullptr;
  return line;
}

}  // namespace host
