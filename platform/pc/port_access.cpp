// The program's port accesses: each is an instruction boundary.
#include "platform/pc/machine.h"

namespace pc {

// The handler reads IIR and RBR for every byte received, so its reads of a
// UART take the short way: the devices stand at the time the machine caught
// up to, and no interrupt is taken inside a handler.
uint8_t machine::port_in(uint16_t port) {
  bus::slot* s = bus_.uart_at(port);
  if (s && cpu_.in_handler()) [[likely]] {
    uint8_t value = s->chip->read(static_cast<uint8_t>(port - s->base), now_);
    bus_.update_irq_line(*s, now_);
    bus_.note(false, port, value);
    return value;
  }
  return port_in_outside_handler(port, s);
}

uint8_t machine::port_in_outside_handler(uint16_t port, bus::slot* s) {
  uint8_t value;
  if (s) {
    clock::time_point t = access_time();
    value = s->chip->read(static_cast<uint8_t>(port - s->base), t);
    device_accessed(*s, t);
  } else {
    value = bus::is_pic_port(port) ? bus_.pic().read(port) : 0xFF;  // unmapped ports float high
  }
  bus_.note(false, port, value);
  take_interrupts();
  return value;
}

void machine::port_out(uint16_t port, uint8_t value) {
  if (bus::is_pic_port(port)) {
    bus_.pic().write(port, value);
    bus_.update_irq_lines(access_time());
  } else if (bus::slot* s = bus_.uart_at(port)) {
    uint8_t offset = static_cast<uint8_t>(port - s->base);
    if (!cpu_.in_handler()) hold_for_transmitter(*s, offset);
    clock::time_point t = access_time();
    s->chip->write(offset, value, t);
    device_accessed(*s, t);
  }
  bus_.note(true, port, value);
  take_interrupts();
}

// A THR write that would overwrite a byte the line holds up waits, the
// instruction unfinished (no interrupt is taken), until the transmitter
// moves on, the line is gone, or the program is to end.
void machine::hold_for_transmitter(bus::slot& s, uint8_t offset) {
  if (!s.chip->write_would_wait(offset)) return;
  bus_held_ = true;
  while (s.chip->write_would_wait(offset) && !stop_requested()) sleep(clock::time_point::max());
  bus_held_ = false;
}

}  // namespace pc
