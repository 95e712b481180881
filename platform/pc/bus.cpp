// The I/O bus: port address to device. Unmapped ports float high, as on ISA.
#include "platform/pc/machine.h"

namespace pc {

void machine::attach_uart(uint16_t base, int irq, line* l) {
  slots_.push_back(slot{base, irq, l, std::make_unique<pc::uart>(l, settings_.crystal_hz)});
  slots_.back().chip->set_burst_wait(burst_wait_);
}

uart* machine::uart_at_base(uint16_t base) {
  for (slot& s : slots_) {
    if (s.base == base) return s.chip.get();
  }
  return nullptr;
}

// The handler reads IIR and RBR for every byte received: the UART's ports
// are served first, and the rest (the 8259, unmapped ports, the trace) out
// of the way.
uint8_t machine::port_in(uint16_t port) {
  slot* s = uart_at(port);
  if (!s) return other_port_in(port);
  clock::time_point t = cpu_.in_handler() ? now_ : clock::now();
  uint8_t value = s->chip->read(static_cast<uint8_t>(port - s->base), t);
  device_accessed(*s, t);
  if (trace_) [[unlikely]]
    trace_->push_back({false, port, value});
  take_interrupts();
  return value;
}

uint8_t machine::other_port_in(uint16_t port) {
  uint8_t value = 0xFF;
  if (port == pic::command_port || port == pic::data_port) value = pic_.read(port);
  if (trace_) trace_->push_back({false, port, value});
  take_interrupts();
  return value;
}

void machine::port_out(uint16_t port, uint8_t value) {
  if (port == pic::command_port || port == pic::data_port) {
    pic_.write(port, value);
    update_irq_lines();
  } else if (slot* s = uart_at(port)) {
    uint8_t offset = static_cast<uint8_t>(port - s->base);
    if (!cpu_.in_handler()) hold_for_transmitter(*s, offset);
    clock::time_point t = cpu_.in_handler() ? now_ : clock::now();
    s->chip->write(offset, value, t);
    device_accessed(*s, t);
  }
  if (trace_) trace_->push_back({true, port, value});
  take_interrupts();
}

// A THR write that would overwrite a byte the line holds up waits, the
// instruction unfinished (no interrupt is taken), until the transmitter
// moves on, the line is gone, or the program is to end.
void machine::hold_for_transmitter(slot& s, uint8_t offset) {
  if (!s.chip->write_would_wait(offset)) return;
  bus_held_ = true;
  while (s.chip->write_would_wait(offset) && !stop_requested()) sleep(clock::time_point::max());
  bus_held_ = false;
}

// The 8259 sees a level change only when a part's output changes; parts
// that share a line drive it together.
void machine::update_irq_lines() {
  for (slot& s : slots_) {
    bool level = s.chip->irq_output();
    if (level == s.irq_level) continue;
    s.irq_level = level;
    drive_irq(s.irq);
  }
}

void machine::drive_irq(int irq) {
  bool high = false;
  for (const slot& s : slots_) high |= s.irq == irq && s.irq_level;
  pic_.set_level(irq, high);
}

}  // namespace pc
