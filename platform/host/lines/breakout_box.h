// An RS-232 breakout box between the PC's COM2 and the cable: a box of the
// host's, where the line is opened, that the model never knows is there.
// What the UART sends goes through it to the line (mapped by --omap), and
// what the line brings goes through it to the UART; the host's taps watch
// both ways here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/pc/line.h"

namespace host {

class breakout_box final : public pc::line {
 public:
  using byte_listener = std::function<void(const uint8_t* bytes, size_t n)>;

  explicit breakout_box(std::unique_ptr<pc::line> wired);

  // What goes on the wire of each byte the UART sends (byte_map bits).
  void set_omap(unsigned maps) { omap_ = maps; }
  // Told of every byte that goes out on the line, as it goes (after the
  // map); nullptr: nobody.
  void on_sent(byte_listener listener) { sent_ = std::move(listener); }
  // Told once, of the first frame the program sets: it has opened its port.
  void on_first_frame(std::function<void(const pc::frame&)> told) {
    first_frame_ = std::move(told);
  }

  // Toward the UART.
  pc::line_wait wait() override { return line_->wait(); }
  void service(short revents) override { line_->service(revents); }
  bool receive(pc::rx_byte& out) override { return line_->receive(out); }
  bool ready_to_send() const override { return line_->ready_to_send(); }
  void transmit(uint8_t byte) override;
  void set_frame(const pc::frame& f) override;
  void set_break(bool on) override { line_->set_break(on); }
  void set_modem_control(bool dtr, bool rts) override { line_->set_modem_control(dtr, rts); }

 private:
  std::unique_ptr<pc::line> line_;
  unsigned omap_ = 0;
  byte_listener sent_;
  std::function<void(const pc::frame&)> first_frame_;
};

}  // namespace host
