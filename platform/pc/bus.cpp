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

machine::slot* machine::uart_at(uint16_t port) {
  for (slot& s : slots_) {
    if (port >= s.base && port < s.base + 8) return &s;
  }
  return nullptr;
}

uint8_t machine::port_in(uint16_t port) {
  uint8_t value = 0xFF;
  if (port == pic::command_port || port == pic::data_port) {
    value = pic_.read(port);
  } else if (slot* s = uart_at(port)) {
    clock::time_point t = cpu_.in_handler() ? now_ : clock::now();
    value = s->chip->read(static_cast<uint8_t>(port - s->base), t);
    device_accessed(*s, t);
  }
  if (trace_) trace_->push_back({false, port, value});
  if (!cpu_.in_handler()) take_interrupts();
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
  if (!cpu_.in_handler()) take_interrupts();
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

// The program's own access is an instruction boundary: the part catches up
// with the time that passed. In a handler the devices stand at the time the
// machine caught up to, and only the handler's read of RBR moves anything
// (the next character, if due, moves in at once). Either way the access may
// change what the part asks of the 8259.
void machine::device_accessed(slot& s, clock::time_point t) {
  if (!cpu_.in_handler()) {
    if (t > now_) now_ = t;
    if (s.chip->advance(t)) changed_ = true;
  }
  update_irq_lines();
}

// The 8259 sees a level change only when a part's output changes; parts
// that share a line drive it together.
void machine::update_irq_lines() {
  bool moved = false;
  for (slot& s : slots_) {
    bool level = s.chip->irq_output();
    moved |= level != s.irq_level;
    s.irq_level = level;
  }
  if (!moved) return;
  uint8_t wired = 0, levels = 0;
  for (slot& s : slots_) {
    uint8_t bit = static_cast<uint8_t>(1 << s.irq);
    wired |= bit;
    if (s.irq_level) levels |= bit;
  }
  for (int irq = 0; irq < 8; ++irq) {
    if (wired & (1 << irq)) pic_.set_level(irq, levels & (1 << irq));
  }
}

}  // namespace pc
