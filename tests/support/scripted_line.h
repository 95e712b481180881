// A line driven by the test: bytes pushed from the test thread arrive at the
// UART; what the UART sends and sets is recorded.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/pc/line.h"

namespace test_support {

class scripted_line final : public pc::line {
 public:
  // `transit`: how long before it is taken a byte may have come off the
  // wire, as a line of the host's has it.
  explicit scripted_line(pc::clock::duration transit = {});
  ~scripted_line() override;

  // From the test thread.
  void push(uint8_t value, uint8_t marks = 0);
  void push(const std::vector<uint8_t>& values);  // one write of the far end
  std::vector<uint8_t> sent() const;
  std::vector<pc::frame> frames() const;
  std::vector<bool> breaks() const;
  std::vector<std::pair<bool, bool>> modem_controls() const;
  // While held, the line takes no byte (a far end that holds its bytes, a
  // break of the host's).
  void hold_sends(bool held) { sends_held_ = held; }

  // pc::line, from the machine.
  pc::io_wait wait() override;
  void service(short revents) override;
  bool receive(pc::rx_byte& out) override;
  pc::clock::duration transit() const override { return transit_; }
  bool ready_to_send() const override { return !sends_held_; }
  void transmit(uint8_t byte) override;
  void set_frame(const pc::frame& f) override;
  void set_break(bool on) override;
  void set_modem_control(bool dtr, bool rts) override;

 private:
  void ring_bell();

  const pc::clock::duration transit_;
  mutable std::mutex lock_;
  int bell_;
  std::deque<pc::rx_byte> incoming_;
  std::vector<uint8_t> sent_;
  std::vector<pc::frame> frames_;
  std::vector<bool> breaks_;
  std::vector<std::pair<bool, bool>> modem_;
  std::atomic<bool> sends_held_ = false;
};

}  // namespace test_support
