// The free functions of platform.h, on the installed machine.
#include "platform/pc/machine.h"
#include "platform/platform.h"

// Every call goes through the pointer installed() returns, so a machine must be installed before
// the program's first call.
uint8_t port_in(uint16_t port) {
  return pc::installed()->port_in(port);
}
// Only the low byte reaches the port: 0x1FF goes out as 0xFF.
void port_out(uint16_t port, int value) {
  pc::installed()->port_out(port, static_cast<uint8_t>(value & 0xFF));
}
void interrupts_off() {
  pc::installed()->interrupts_off();
}
// Outside a handler, a waiting unmasked request has its handler run before this returns.
void interrupts_on() {
  pc::installed()->interrupts_on();
}
isr_t vector_get(uint8_t n) {
  return pc::installed()->vector_get(n);
}
void vector_set(uint8_t n, isr_t handler) {
  pc::installed()->vector_set(n, handler);
}
uint16_t kbd_peek() {
  return pc::installed()->kbd_peek();
}
uint16_t kbd_get() {
  return pc::installed()->kbd_get();
}
uint32_t poll_wait(uint32_t polls) {
  return pc::installed()->poll_wait(polls);
}
