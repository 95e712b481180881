// The program's port accesses: each is an instruction boundary.
#include "platform/pc/machine.h"

namespace pc {

// The handler's read of RBR on the short way: with nothing due on the
// transmitter the part has nothing else to catch up on.
uint8_t machine::handler_reads_rbr(bus::slot& s) {
  uint8_t value = s.chip->read_rbr(now_);
  bus_.update_irq_line(s, now_);
  return value;
}

// Any other read, in a handler or not.
uint8_t machine::port_in_the_long_way(uint16_t port) {
  uint8_t value;
  if (bus::slot* s = bus_.uart_at(port)) {
    clock::time_point t = access_time();
    value = s->chip->read(static_cast<uint8_t>(port - s->base), t);
    device_accessed(*s, t);
  } else {
    value = bus::is_pic_port(port) ? bus_.pic().read(port) : 0xFF;  // unmapped ports float high
  }
  bus_.note(false, port, value);
  if (cpu_.in_handler()) review_short_way();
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
  if (cpu_.in_handler()) review_short_way();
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
