// The I/O bus: port address to device, the UARTs on it with the lines behind
// them, the 8259 and the interrupt lines between them. Unmapped ports float
// high, as on ISA.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/interrupt_tap.h"
#include "platform/pc/line.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart.h"

namespace pc {

// One access of the program to an I/O port, as trace_io() records it.
struct io_event {
  bool write;
  uint16_t port;
  uint8_t value;
  bool operator==(const io_event&) const = default;
};

class bus {
 public:
  struct slot {
    uint16_t base;
    int irq;
    line* wire;
    std::unique_ptr<pc::uart> chip;
    bool irq_level = false;  // what the 8259 last saw of this part
  };

  slot& attach_uart(uint16_t base, int irq, line* l, uint32_t crystal_hz);
  std::vector<slot>& slots() { return slots_; }
  const std::vector<slot>& slots() const { return slots_; }
  slot* uart_at(uint16_t port) {
    for (slot& s : slots_) {
      if (static_cast<uint16_t>(port - s.base) < 8) return &s;
    }
    return nullptr;
  }
  uart* uart_at_base(uint16_t base);

  pc::pic& pic() { return pic_; }
  static bool is_pic_port(uint16_t port) {
    return port == pic::command_port || port == pic::data_port;
  }

  // The 8259 sees a level change only when a part's output changes; parts
  // that share a line drive it together. `t`: the devices' time, for a tap.
  void update_irq_lines(clock::time_point t);
  void update_irq_line(slot& s, clock::time_point t) {
    bool level = s.chip->irq_output();
    if (level == s.irq_level) return;
    s.irq_level = level;
    if (irq_tap_) [[unlikely]]
      irq_tap_->irq_output(s.irq, level, t);
    drive_irq(s.irq);
  }
  // Who is told of the parts' interrupt outputs (nullptr: nobody).
  void set_interrupt_tap(interrupt_tap* tap) { irq_tap_ = tap; }

  // Every access, in order, for a test that watches (nullptr: nobody).
  void trace_io(std::vector<io_event>* trace) { trace_ = trace; }
  bool traced() const { return trace_ != nullptr; }
  void note(bool write, uint16_t port, uint8_t value) {
    if (trace_) [[unlikely]]
      record(write, port, value);
  }

 private:
  void drive_irq(int irq);
  // Out of line, so that an access nobody traces saves no registers for it.
  [[gnu::noinline]] void record(bool write, uint16_t port, uint8_t value);

  std::vector<slot> slots_;
  pc::pic pic_;
  std::vector<io_event>* trace_ = nullptr;
  interrupt_tap* irq_tap_ = nullptr;
};

}  // namespace pc
