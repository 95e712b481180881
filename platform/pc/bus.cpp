/*
 * Scans the slots for the UART behind a port, and passes changed interrupt outputs to the 8259 as
 * one level per IRQ.
 */
#include "platform/pc/bus.h"

namespace pc {

bus::slot& bus::attach_uart(uint16_t base, int irq, line* l, uint32_t crystal_hz) {
  slots_.push_back(slot{base, irq, l, std::make_unique<pc::uart>(l, crystal_hz)});
  last_found_ = nullptr;  // the slots may have moved
  return slots_.back();
}

bus::slot* bus::find_uart(uint16_t port) {
  for (slot& s : slots_) {
    // The 16-bit subtraction wraps, so one comparison also rejects ports below the base: 0x3F7 -
    // 0x3F8 gives 0xFFFF.
    if (static_cast<uint16_t>(port - s.base) < 8) return last_found_ = &s;
  }
  return nullptr;
}

uart* bus::uart_at_base(uint16_t base) {
  for (slot& s : slots_) {
    if (s.base == base) return s.chip.get();
  }
  return nullptr;
}

void bus::update_irq_lines(clock::time_point t) {
  for (slot& s : slots_) update_irq_line(s, t);
}

void bus::irq_line_changed(slot& s, bool level, clock::time_point t) {
  // Stored before drive_irq(), which reads the levels back from the slots.
  s.irq_level = level;
  if (irq_tap_) [[unlikely]]
    irq_tap_->irq_output(s.irq, level, t);
  drive_irq(s.irq);
}

void bus::drive_irq(int irq) {
  bool high = false;
  // If two parts share IRQ 4 and one drops its output, the level stays high while the other holds
  // it.
  for (const slot& s : slots_) high |= s.irq == irq && s.irq_level;
  pic_.set_level(irq, high);
}

void bus::record(bool write, uint16_t port, uint8_t value) {
  trace_->push_back({write, port, value});
}

}  // namespace pc
