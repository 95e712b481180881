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
  // The slot whose part answers at `port`, or nullptr. The handler's
  // accesses all go to one part, so the slot found last is looked at first.
  slot* uart_at(uint16_t port) {
    if (last_found_ && static_cast<uint16_t>(port - last_found_->base) < 8) [[likely]]
      return last_found_;
    return find_uart(port);
  }
  // The slot uart_at() found last, or nullptr.
  slot* last_found() const { return last_found_; }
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
    if (level != s.irq_level) [[unlikely]]
      irq_line_changed(s, level, t);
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
  slot* find_uart(uint16_t port);
  void drive_irq(int irq);
  // Out of line: a part's output changes once a burst, and its reads should
  // save no registers for it.
  [[gnu::noinline]] void irq_line_changed(slot& s, bool level, clock::time_point t);
  // Out of line, so that an access nobody traces saves no registers for it.
  [[gnu::noinline]] void record(bool write, uint16_t port, uint8_t value);

  std::vector<slot> slots_;
  slot* last_found_ = nullptr;  // in slots_, which only attach_uart() changes
  pc::pic pic_;
  std::vector<io_event>* trace_ = nullptr;
  interrupt_tap* irq_tap_ = nullptr;
};

}  // namespace pc
