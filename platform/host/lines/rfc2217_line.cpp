#include "platform/host/lines/rfc2217_line.h"

#include <poll.h>

#include <algorithm>

#include "platform/host/base/notice.h"
#include "platform/host/lines/tcp_link.h"
#include "platform/host/lines/telnet_comport.h"

namespace host {

namespace {

class rfc2217_line final : public host_line {
 public:
  rfc2217_line(const std::string& host, const std::string& port, notice_sink tell)
      : link_(
            host, port, [this](const uint8_t* data, size_t n) { comport_.receive(data, n); },
            std::move(tell)),
        comport_(link_.name(), link_.tell()) {}

  bool open(std::string& error) {
    if (!link_.open(error)) return false;
    pump();  // the negotiation
    return true;
  }

  pc::io_wait wait() override { return link_.wait(comport_.waiting() < tcp_link::receive_limit); }

  void service(short revents) override {
    // Never more than the queue has room for: Telnet only shrinks the
    // stream, and a break notice is longer than the byte it becomes.
    if (revents & POLLIN)
      link_.read_while([this] { return room_left(comport_.waiting(), tcp_link::receive_limit); });
    if (link_.service(revents)) comport_.restart();
    pump();
  }

  bool receive(pc::rx_byte& out) override { return comport_.take(out); }

  bool ready_to_send() const override {
    return !link_.up() || link_.queued() + 2 <= tcp_link::send_limit;
  }
  bool holds_unsent() const override { return link_.up() && link_.queued() > 0; }

  void transmit(uint8_t byte) override {
    // A doubled IAC must find room too: ready_to_send() says whether it does.
    if (link_.up() && link_.queued() + 2 <= tcp_link::send_limit) {
      pump();  // settings made before this byte go before it
      comport_.send(&byte, 1);
      pump();
    }
    if (!link_.up()) link_.count_lost(1);  // it was down, or this byte found it gone
  }

  void set_frame(const pc::frame& f) override {
    comport_.set_frame(f);
    pump();
  }
  void set_break(bool on) override {
    comport_.set_break(on);
    pump();
  }
  void set_modem_control(bool dtr, bool rts) override {
    comport_.set_modem_control(dtr, rts);
    pump();
  }

  bool set_flow(flow f) override {
    comport_.set_flow(f);
    pump();
    return true;
  }

  const char* kind() const override { return "rfc2217://"; }
  bool has_break() const override { return true; }
  bool has_modem_control() const override { return true; }
  bool read_modem_lines(modem_lines& out) override { return comport_.modem_state(out); }
  bool up() const override { return link_.up(); }
  std::string not_taken() const override { return comport_.not_taken(); }

 private:
  // Telnet commands and settings may go a little over the limit for data,
  // so that a full queue drops bytes of data, not parts of commands.
  static constexpr size_t command_limit = tcp_link::send_limit + 16 * 1024;

  // Moves what the Telnet side has for the server to the socket. Settings
  // wait while the socket is backed up: only their latest values go.
  void pump() {
    std::string& out = comport_.output();
    if (!link_.up()) {
      out.clear();
      return;
    }
    if (comport_.settings_due() && link_.queued() < tcp_link::send_limit) comport_.send_settings();
    if (!out.empty()) link_.write(out.data(), out.size(), command_limit);
    out.clear();
  }

  tcp_link link_;
  telnet_comport comport_;
};

}  // namespace

std::unique_ptr<host_line> open_rfc2217_line(const std::string& host, const std::string& port,
                                             std::string& error, notice_sink tell) {
  auto line = std::make_unique<rfc2217_line>(host, port, std::move(tell));
  if (!line->open(error)) return nullptr;
  return line;
}

}  // namespace host
